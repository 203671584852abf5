// mec_base measured from outside, on four simulated Kinco drives (in-process bus):
// latency from a "cmd_vel" message to the four set-point frames (a bus peer timestamps
// them) beside a reference loop at the control period in the same run, CPU share at 100 Hz
// in each of several runs, resident memory, the frames it puts on the bus and takes off
// it, and the odometry error over a 10 m closed path with strafing against the
// simulator's own wheel travel.
//
//   mec_base_bench [--steps N] [--cpu-runs N] [--cpu-seconds S]
#include <geometry_msgs/msg/twist.hpp>
#include <nav_msgs/msg/odometry.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drive_sim/drive_sim.h"
#include "rclcpp/rclcpp.hpp"
#include "test_kit/bus_load.h"
#include "test_kit/bus_peer.h"
#include "test_kit/child_process.h"
#include "test_kit/proc_stats.h"
#include "test_kit/reference_loop.h"
#include "test_kit/summary.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using axlebus_test::Format;
using axlebus_test::PrintSummary;

namespace {

// The control period of the shipped file (control_frequency 100 Hz).
constexpr auto kControlPeriod = 10ms;

// The value of option `name` (an integer), or `fallback`.
int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

// The shipped file's geometry.
constexpr double kRadius = 0.05, kGear = 20, kHalfBase = (0.4 + 0.3) / 2;
const double kRpmPerMps = kGear * 60 / (2 * M_PI * kRadius);
const double kMetresPerRev = 2 * M_PI * kRadius / kGear;
// Kinco, 10000 counts per turn. The driver works with the whole quotient (2730), and so does this.
constexpr float kDriveUnitsPerRpm = 10000 * 512 / 1875;  // NOLINT(bugprone-integer-division)

struct Frame {
  Clock::time_point at;
  unsigned node;
  int value;
};

// The set-point a forward command of `v` m/s puts on the wire for wheel node 1 to 4.
int WireValue(double v, unsigned node) {
  const int rpm = static_cast<int>(v * kRpmPerMps);
  return static_cast<int>(kDriveUnitsPerRpm * static_cast<float>(node % 2 ? rpm : -rpm));
}

// Integrates the simulator's wheel travel into a body pose, sampling every 5 ms.
class TruthTracker {
 public:
  explicit TruthTracker(drive_sim::DriveSim& sim) : sim_(sim) {
    Sample(last_);
    thread_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(5ms);
        double now[4];
        Sample(now);
        double s[4];
        for (int i = 0; i < 4; ++i) s[i] = now[i] - last_[i], last_[i] = now[i];
        const double forward = (s[0] + s[1] + s[2] + s[3]) / 4, left = (-s[0] + s[1] + s[2] - s[3]) / 4;
        const double turn = (-s[0] + s[1] - s[2] + s[3]) / 4 / kHalfBase;
        std::lock_guard<std::mutex> lock(mutex_);
        x_ += forward * std::cos(theta_) - left * std::sin(theta_);
        y_ += forward * std::sin(theta_) + left * std::cos(theta_);
        theta_ += turn;
        path_ += std::hypot(forward, left);
      }
    });
  }
  ~TruthTracker() {
    stop_ = true;
    thread_.join();
  }
  void Get(double& x, double& y, double& theta, double& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    x = x_, y = y_, theta = theta_, path = path_;
  }

 private:
  // Forward travel of each wheel, m (right-hand motors turn the other way round).
  void Sample(double out[4]) {
    for (int i = 0; i < 4; ++i) {
      const auto truth = sim_.Truth(static_cast<std::uint8_t>(i + 1), 0);
      out[i] = (truth ? truth->revolutions : 0.0) * kMetresPerRev * (i % 2 ? -1 : 1);
    }
  }
  drive_sim::DriveSim& sim_;
  double last_[4];
  double x_ = 0, y_ = 0, theta_ = 0, path_ = 0;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double Percentile(const std::vector<double>& sorted, double p) {
  return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(sorted.size() * p))];
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = Option(argc, argv, "--steps", 500);
  const int cpu_runs = std::max(1, Option(argc, argv, "--cpu-runs", 5));
  const int cpu_seconds = std::max(1, Option(argc, argv, "--cpu-seconds", 6));
  setenv("SPDLOG_STDOUT", "false", 1);
  axlebus_test::TestBus bus;
  drive_sim::SimOptions options;
  options.make = drive_sim::FindMake("kinco");
  options.nodes = {1, 2, 3, 4};
  drive_sim::DriveSim sim(options, nullptr);
  std::string error;
  if (!sim.Start(&error, &bus.hub())) return std::fprintf(stderr, "%s\n", error.c_str()), 1;

  std::mutex mutex;
  std::vector<Frame> frames;
  axlebus_test::BusLoad load({1, 2, 3, 4});
  axlebus_test::BusPeer sniffer("bench");
  sniffer.SetHandler([&](const can_frame& f, axlebus_test::BusPeer&) {
    load.Count(f);
    if (f.can_id < 0x201 || f.can_id > 0x204 || f.can_dlc != 4) return;
    int value;
    std::memcpy(&value, f.data, 4);
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(Frame{Clock::now(), f.can_id - 0x200, value});
  });

  // The shipped file without the acceleration limits (they would spread a step over cycles).
  const std::string params = "/tmp/mec_base_bench_" + std::to_string(getpid()) + ".yaml";
  {
    std::ifstream in(std::string(MEC_CONFIG_DIR) + "/mecanum.yaml");
    std::ofstream out(params);
    for (std::string line; std::getline(in, line);)
      out << (line.find("has_acceleration_limits") != std::string::npos ? line.substr(0, line.find(':')) + ": false"
                                                                        : line)
          << "\n";
  }
  axlebus_test::ChildProcess base({axlebus_test::BinPath("mec_base"), "--ros-args", "--params-file", params},
                                  {{"AXLEBUS_CAN_HUB", bus.address()}, {"SPDLOG_STDOUT", "false"}});
  if (!base.WaitForError("mec robot init success", 90s))
    return std::fprintf(stderr, "mec_base did not start:\n%s\n", base.err().c_str()), 1;

  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("mec_base_bench");
  auto pub = node->create_publisher<geometry_msgs::msg::Twist>("cmd_vel", 10);
  std::mutex odom_mutex;
  nav_msgs::msg::Odometry odom;
  std::size_t odom_count = 0;
  auto odom_sub = node->create_subscription<nav_msgs::msg::Odometry>("wheel/odom", 10,
                                                                     [&](nav_msgs::msg::Odometry::ConstSharedPtr msg) {
                                                                       std::lock_guard<std::mutex> lock(odom_mutex);
                                                                       odom = *msg;
                                                                       ++odom_count;
                                                                     });
  while (pub->get_subscription_count() == 0) std::this_thread::sleep_for(10ms);
  auto enable = node->create_client<std_srvs::srv::SetBool>("speed_enable");
  enable->wait_for_service(10s);
  auto request = std::make_shared<std_srvs::srv::SetBool::Request>();
  request->data = true;
  auto reply = enable->async_send_request(request);
  rclcpp::spin_until_future_complete(node, reply.future, 5s);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  std::thread spinner([&] { executor.spin(); });
  std::this_thread::sleep_for(300ms);

  // Latency: alternate two speeds; a measurement ends with the last of the four set-point
  // frames carrying the new values. The reference loop wakes at the control period
  // meanwhile: how late this machine wakes a thread.
  std::vector<double> ms;
  int missed = 0;
  axlebus_test::ReferenceLoop reference_loop(kControlPeriod);
  for (int i = 0; i < steps; ++i) {
    geometry_msgs::msg::Twist twist;
    twist.linear.x = i % 2 ? 0.2 : 0.1;
    std::size_t seen;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen = frames.size();
    }
    const auto sent = Clock::now();
    pub->publish(twist);
    Clock::time_point arrived[5] = {};
    int found = 0;
    while (found < 4 && Clock::now() - sent < 1s) {
      std::this_thread::sleep_for(200us);
      std::lock_guard<std::mutex> lock(mutex);
      for (; seen < frames.size(); ++seen) {
        const Frame& f = frames[seen];
        if (f.at >= sent && arrived[f.node] == Clock::time_point() && f.value == WireValue(twist.linear.x, f.node)) {
          arrived[f.node] = f.at;
          ++found;
        }
      }
    }
    if (found == 4)
      ms.push_back(
          std::chrono::duration<double, std::milli>(*std::max_element(arrived + 1, arrived + 5) - sent).count());
    else ++missed;
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + i % 7));
  }
  const auto reference = reference_loop.Stop();
  std::sort(ms.begin(), ms.end());
  const auto within = std::count_if(ms.begin(), ms.end(), [](double v) { return v <= 12.0; });
  // The goal: all four set-points within one control period of the command, beyond what
  // this machine's own wake-up jitter (the reference's p99) adds.
  const double latency_goal = 10.0 + reference.p99_ms;
  const auto within_goal = std::count_if(ms.begin(), ms.end(), [&](double v) { return v <= latency_goal; });
  const double p99 = Percentile(ms, 0.99);
  // Judged over every step: one whose frames never all came counts as later than any.
  std::vector<double> every_step = ms;
  every_step.insert(every_step.end(), static_cast<std::size_t>(missed), 1e9);
  const double p99_every_step = Percentile(every_step, 0.99);
  std::printf(
      "mec_base cmd_vel -> four set-point frames: n=%zu missed=%d p50=%.2f ms p99=%.2f ms max=%.2f ms, "
      "%.1f %% within 12 ms (control period 10 ms)\n",
      ms.size(), missed, Percentile(ms, 0.5), p99, ms.empty() ? 0 : ms.back(),
      ms.empty() ? 0.0 : 100.0 * within / ms.size());
  std::printf("  beside it, %s; %.1f %% of steps within 10 ms + its p99\n",
              axlebus_test::ReferenceLoop::Describe(kControlPeriod, reference).c_str(),
              ms.empty() ? 0.0 : 100.0 * within_goal / ms.size());

  // CPU and memory at 100 Hz control and odometry with a fresh command stream, in
  // `cpu_runs` runs of `cpu_seconds` each; the bus peer counts the frames over all of them.
  std::size_t odom0;
  {
    std::lock_guard<std::mutex> lock(odom_mutex);
    odom0 = odom_count;
  }
  load.Start();
  std::vector<double> cpu_percent;
  const auto all0 = Clock::now();
  for (int run = 0; run < cpu_runs; ++run) {
    const double cpu0 = axlebus_test::CpuSeconds(base.pid());
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(cpu_seconds)) {
      geometry_msgs::msg::Twist twist;
      twist.linear.x = 0.2;
      pub->publish(twist);
      std::this_thread::sleep_for(50ms);
    }
    cpu_percent.push_back(100 * (axlebus_test::CpuSeconds(base.pid()) - cpu0) /
                          std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - all0).count();
  const auto bus_load = load.Stop();
  const double cpu_max = *std::max_element(cpu_percent.begin(), cpu_percent.end());
  const double rss_mb = axlebus_test::RssKb(base.pid()) / 1024.0;
  std::string runs;
  for (double c : cpu_percent) runs += Format("%s%.2f", runs.empty() ? "" : ", ", c);
  {
    std::lock_guard<std::mutex> lock(odom_mutex);
    std::printf(
        "mec_base at 100 Hz: CPU %.2f %% of one core (the most of %d runs of %d s: %s), resident memory %.1f MB, "
        "odometry %.1f messages/s\n",
        cpu_max, cpu_runs, cpu_seconds, runs.c_str(), rss_mb, static_cast<double>(odom_count - odom0) / seconds);
  }
  std::printf("%s", axlebus_test::BusLoad::Describe("mec_base (mecanum.yaml, four Kinco drives)", bus_load).c_str());
  PrintSummary("mec_base cmd_vel -> four frames p99",
               Format("%.2f ms (n=%zu, %d missed, ref p99 %.2f ms)", p99, ms.size(), missed, reference.p99_ms),
               Format("<= 10 ms + ref p99 = %.2f ms", latency_goal), !ms.empty() && p99_every_step <= latency_goal);
  PrintSummary("mec_base CPU at 100 Hz", Format("%.2f %% (max of %d runs)", cpu_max, cpu_runs),
               "< 4 % of one core in every run", cpu_max < 4.0);
  PrintSummary("mec_base resident memory", Format("%.1f MB", rss_mb), "< 30 MB", rss_mb < 30.0);
  axlebus_test::PrintSummaryWithoutGoal("mec_base bus load",
                                        Format("%.0f frames/s out, %.0f in; %.2f %% of 500 kbit/s, %.2f %% of 1 Mbit/s",
                                               bus_load.from_base.frames_per_s, bus_load.from_drives.frames_per_s,
                                               100 * bus_load.bits_per_s() / 500e3, 100 * bus_load.bits_per_s() / 1e6));

  // A 2.5 m square at 0.5 m/s: forward, strafe left, back, strafe right (10 m).
  auto stop = [&] {
    geometry_msgs::msg::Twist still;
    for (int i = 0; i < 20; ++i) pub->publish(still), std::this_thread::sleep_for(50ms);
  };
  stop();
  std::this_thread::sleep_for(500ms);
  double ox0, oy0, oth0;
  {
    std::lock_guard<std::mutex> lock(odom_mutex);
    ox0 = odom.pose.pose.position.x, oy0 = odom.pose.pose.position.y;
    oth0 = 2 * std::atan2(odom.pose.pose.orientation.z, odom.pose.pose.orientation.w);
  }
  {
    TruthTracker truth(sim);
    const double legs[4][2] = {{0.5, 0}, {0, 0.5}, {-0.5, 0}, {0, -0.5}};
    for (const auto& leg : legs) {
      const auto start = Clock::now();
      while (Clock::now() - start < 5s) {
        geometry_msgs::msg::Twist twist;
        twist.linear.x = leg[0];
        twist.linear.y = leg[1];
        pub->publish(twist);
        std::this_thread::sleep_for(50ms);
      }
    }
    stop();
    std::this_thread::sleep_for(500ms);
    double tx, ty, tth, path;
    truth.Get(tx, ty, tth, path);
    double ox, oy, oth;
    {
      std::lock_guard<std::mutex> lock(odom_mutex);
      ox = odom.pose.pose.position.x, oy = odom.pose.pose.position.y;
      oth = 2 * std::atan2(odom.pose.pose.orientation.z, odom.pose.pose.orientation.w);
    }
    // The odometry's displacement in the start frame (its heading was oth0 there).
    const double dx = ox - ox0, dy = oy - oy0;
    const double c = std::cos(oth0), s = std::sin(oth0);
    const double bx = dx * c + dy * s, by = -dx * s + dy * c;
    const double error = std::hypot(bx - tx, by - ty);
    std::printf(
        "odometry over a %.2f m closed path with strafing: position error %.4f m (%.3f %% of the path), "
        "heading error %.5f rad; simulator's own closure %.4f m\n",
        path, error, 100 * error / path, std::fabs(oth - oth0 - tth), std::hypot(tx, ty));
    std::printf("  end of the path in the start frame: odometry (%.4f, %.4f) m, simulator (%.4f, %.4f) m\n", bx, by, tx,
                ty);
  }

  executor.cancel();
  spinner.join();
  base.Signal(SIGINT);
  const auto ended = Clock::now();
  const int status = base.Wait(5s);
  const std::string log = base.err();
  auto count = [&log](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  std::printf(
      "mec_base log over the run: %zu encoder read timeouts, %zu implausible steps dropped, %zu failed "
      "speed writes\n",
      count("read encoder data timeout"), count("velocity is too large"), count("failed to setspeed"));
  std::printf("mec_base ended on SIGINT with status %d after %.0f ms\n", status,
              std::chrono::duration<double, std::milli>(Clock::now() - ended).count());
  std::remove(params.c_str());
  rclcpp::shutdown();
  return 0;
}
