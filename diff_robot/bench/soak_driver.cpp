// soak_driver: drives a base round a fixed course for as long as it runs, for ./scripts/soak.
//
//   soak_driver ODOM_TOPIC "VX,VY,WZ,SECONDS" [...]
//
// Publishes each segment's velocity on /cmd_vel at 20 Hz for its seconds, then nothing for
// 3 s, so the base stops on its own command timeout; 1.5 s into that rest it prints the
// odometry's pose as "rest N X Y HEADING" and starts the course again. One long-lived
// participant for the whole run: a soak must see the base's own memory, not the discovery
// of a new command-line tool every few seconds.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "geometry_msgs/msg/twist.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rclcpp/rclcpp.hpp"

namespace {

struct Segment {
  double vx, vy, wz;
  int ticks;  // at 20 Hz
};

constexpr int kRestTicks = 60;    // 3 s without commands
constexpr int kReportTick = 30;   // the pose is read 1.5 s into the rest

bool ParseSegment(const std::string& text, Segment* out) {
  double seconds = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf%c", &out->vx, &out->vy, &out->wz, &seconds, &tail) != 4) return false;
  if (!std::isfinite(out->vx) || !std::isfinite(out->vy) || !std::isfinite(out->wz)) return false;
  if (!(seconds >= 0.05 && seconds <= 3600)) return false;
  out->ticks = static_cast<int>(std::lround(seconds * 20));
  return true;
}

class SoakDriver : public rclcpp::Node {
 public:
  SoakDriver(const std::string& odom_topic, std::vector<Segment> course)
      : Node("soak_driver"), course_(std::move(course)) {
    cmd_ = create_publisher<geometry_msgs::msg::Twist>("/cmd_vel", 10);
    odom_ = create_subscription<nav_msgs::msg::Odometry>(odom_topic, 10, [this](nav_msgs::msg::Odometry::ConstSharedPtr m) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = *m;
      have_odom_ = true;
    });
    timer_ = create_wall_timer(std::chrono::milliseconds(50), [this] { Tick(); });
  }

 private:
  void Tick() {
    const Segment& s = course_[segment_];
    if (tick_ < s.ticks) {
      geometry_msgs::msg::Twist twist;
      twist.linear.x = s.vx;
      twist.linear.y = s.vy;
      twist.angular.z = s.wz;
      cmd_->publish(twist);
      ++tick_;
      return;
    }
    if (segment_ + 1 < course_.size()) {
      ++segment_;
      tick_ = 0;
      return;
    }
    // The rest after the last segment.
    if (rest_ == kReportTick) Report();
    if (++rest_ >= kRestTicks) {
      segment_ = 0;
      tick_ = 0;
      rest_ = 0;
    }
  }

  void Report() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++rests_;
    if (!have_odom_) {
      std::printf("rest %ld no-odometry\n", rests_);
    } else {
      const auto& p = last_.pose.pose;
      std::printf("rest %ld %.6f %.6f %.6f\n", rests_, p.position.x, p.position.y,
                  2 * std::atan2(p.orientation.z, p.orientation.w));
    }
    std::fflush(stdout);
  }

  std::vector<Segment> course_;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr cmd_;
  rclcpp::Subscription<nav_msgs::msg::Odometry>::SharedPtr odom_;
  rclcpp::TimerBase::SharedPtr timer_;
  std::mutex mutex_;
  nav_msgs::msg::Odometry last_;
  bool have_odom_ = false;
  std::size_t segment_ = 0;
  int tick_ = 0, rest_ = 0;
  long rests_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    rclcpp::init(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak_driver: %s\n", e.what());
    return 1;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--ros-args") break;
    args.push_back(argv[i]);
  }
  std::vector<Segment> course;
  for (std::size_t i = 1; i < args.size(); ++i) {
    Segment s{};
    if (!ParseSegment(args[i], &s)) {
      std::fprintf(stderr, "soak_driver: \"%s\" is not a segment VX,VY,WZ,SECONDS (0.05 to 3600 s)\n",
                   args[i].c_str());
      return 1;
    }
    course.push_back(s);
  }
  if (args.empty() || course.empty()) {
    std::fprintf(stderr, "usage: soak_driver ODOM_TOPIC VX,VY,WZ,SECONDS [...]\n");
    return 1;
  }
  rclcpp::spin(std::make_shared<SoakDriver>(args[0], std::move(course)));
  rclcpp::shutdown();
  return 0;
}
