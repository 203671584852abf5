// soak_driver: drives a base round a fixed course for as long as it runs, for ./scripts/soak.
//
//   soak_driver ODOM_TOPIC "VX,VY,WZ,SECONDS" [...]
//
// Publishes each segment's velocity on /cmd_vel at 20 Hz for its seconds, then nothing, so
// the base stops on its own command timeout. Once the odometry has reported standing still
// for half a second (at least 1.5 s into the rest) it prints the pose as
// "rest N X Y HEADING" and waits for a line on standard input ("go") before it starts the
// course again, so whoever reads the ground truth meanwhile sees the same resting base
// however late it gets to it. End of input, or 60 s without an answer, also goes on. One
// long-lived participant for the whole run: a soak must see the base's own memory, not the
// discovery of a new command-line tool every few seconds.
#include <poll.h>
#include <unistd.h>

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

constexpr int kMinRestTicks = 30;   // 1.5 s: the command timeout and the braking
constexpr int kStillMessages = 50;  // half a second of odometry at 100 Hz standing still
constexpr int kLongestRest = 200;   // 10 s: reported all the same (a base that never stops)
constexpr int kLongestWait = 1200;  // 60 s for the answer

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
    odom_ =
        create_subscription<nav_msgs::msg::Odometry>(odom_topic, 10, [this](nav_msgs::msg::Odometry::ConstSharedPtr m) {
          std::lock_guard<std::mutex> lock(mutex_);
          last_ = *m;
          have_odom_ = true;
          const auto& t = m->twist.twist;
          still_ = t.linear.x == 0 && t.linear.y == 0 && t.angular.z == 0 ? still_ + 1 : 0;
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
    // The rest after the last segment: report once the base stands still, then wait.
    ++rest_;
    if (!reported_) {
      bool still;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        still = still_ >= kStillMessages;
      }
      if (rest_ >= kLongestRest || (rest_ >= kMinRestTicks && still)) {
        Report();
        reported_ = true;
        waited_ = 0;
      }
      return;
    }
    if (!Answered() && ++waited_ < kLongestWait) return;
    segment_ = 0;
    tick_ = 0;
    rest_ = 0;
    reported_ = false;
  }

  // True once a line (or the end) has come on standard input.
  bool Answered() {
    if (input_closed_) return true;
    for (;;) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (::poll(&in, 1, 0) <= 0) return false;
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n <= 0) {
        input_closed_ = true;
        return true;
      }
      if (c == '\n') return true;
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
  int still_ = 0;  // odometry messages in a row with no motion
  std::size_t segment_ = 0;
  int tick_ = 0, rest_ = 0, waited_ = 0;
  bool reported_ = false, input_closed_ = false;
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
      std::fprintf(stderr, "soak_driver: \"%s\" is not a segment VX,VY,WZ,SECONDS (0.05 to 3600 s)\n", args[i].c_str());
      return 1;
    }
    course.push_back(s);
  }
  if (args.empty() || course.empty()) {
    std::fprintf(stderr, "usage: soak_driver ODOM_TOPIC VX,VY,WZ,SECONDS [...]\n");
    return 1;
  }
  std::shared_ptr<SoakDriver> driver;
  try {
    driver = std::make_shared<SoakDriver>(args[0], std::move(course));
  } catch (const std::exception& e) {  // a topic name ROS 2 refuses: its message on one line
    std::string text = e.what();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (char& c : text)
      if (c == '\n') c = ' ';
    std::fprintf(stderr, "soak_driver: %s\n", text.c_str());
    rclcpp::shutdown();
    return 1;
  }
  rclcpp::spin(driver);
  rclcpp::shutdown();
  return 0;
}
