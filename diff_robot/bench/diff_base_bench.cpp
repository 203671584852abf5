// diff_base measured from outside: latency from a "cmd_vel" message to the set-point frame
// on the bus (a bus peer timestamps the frames) beside a reference loop at the control
// period in the same run, the CPU share of the process at 100 Hz control and odometry in
// each of several runs, its resident memory, and the frames it puts on the bus and takes off
// it. Simulated ZL drive, in-process bus.
//
//   diff_base_bench [--steps N] [--cpu-runs N] [--cpu-seconds S]
#include <geometry_msgs/msg/twist.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "axlebus/user_bus.h"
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

using axlebus_test::CpuSeconds;
using axlebus_test::Format;
using axlebus_test::PrintSummary;
using axlebus_test::RssKb;

namespace {

// The control period of the shipped file (control_frequency 100 Hz).
constexpr auto kControlPeriod = 10ms;

// The value of option `name` (an integer), or `fallback`.
int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = Option(argc, argv, "--steps", 500);
  const int cpu_runs = std::max(1, Option(argc, argv, "--cpu-runs", 5));
  const int cpu_seconds = std::max(1, Option(argc, argv, "--cpu-seconds", 6));
  setenv("SPDLOG_STDOUT", "false", 1);
  axlebus_test::TestBus bus;
  drive_sim::SimOptions options;
  options.make = drive_sim::FindMake("zl");
  options.nodes = {1};
  drive_sim::DriveSim sim(options, nullptr);
  std::string error;
  if (!sim.Start(&error, &bus.hub())) return std::fprintf(stderr, "%s\n", error.c_str()), 1;

  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, int>> frames;  // arrival, right wheel value
  axlebus_test::BusLoad load({1});
  axlebus_test::BusPeer sniffer("bench");
  sniffer.SetHandler([&](const can_frame& f, axlebus_test::BusPeer&) {
    load.Count(f);
    if (f.can_id != 0x201 || f.can_dlc != 8) return;
    int right;
    std::memcpy(&right, f.data + 4, 4);
    std::lock_guard<std::mutex> lock(mutex);
    frames.emplace_back(Clock::now(), right);
  });

  // The shipped file, without the acceleration limit (it would spread a step over 50 ms).
  const std::string params = "/tmp/diff_base_bench_" + std::to_string(getpid()) + ".yaml";
  {
    std::ifstream in(std::string(DIFF_CONFIG_DIR) + "/zhongling.yaml");
    std::ofstream out(params);
    for (std::string line; std::getline(in, line);)
      out << (line.find("linear.x.has_acceleration_limits") != std::string::npos
                  ? "    linear.x.has_acceleration_limits: false"
                  : line)
          << "\n";
  }
  axlebus_test::ChildProcess base({axlebus_test::BinPath("diff_base"), "--ros-args", "--params-file", params},
                                  {{"AXLEBUS_CAN_HUB", bus.address()}, {"SPDLOG_STDOUT", "false"}});
  if (!base.WaitForError("Read initial value", 60s)) return std::fprintf(stderr, "diff_base did not start\n"), 1;

  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("diff_base_bench");
  auto pub = node->create_publisher<geometry_msgs::msg::Twist>("cmd_vel", 10);
  while (pub->get_subscription_count() == 0) std::this_thread::sleep_for(10ms);
  auto enable = node->create_client<std_srvs::srv::SetBool>("speed_enable");
  enable->wait_for_service(10s);
  auto request = std::make_shared<std_srvs::srv::SetBool::Request>();
  request->data = true;
  auto reply = enable->async_send_request(request);
  rclcpp::spin_until_future_complete(node, reply.future, 5s);
  std::this_thread::sleep_for(300ms);

  // Latency: alternate two speeds; the first set-point frame carrying the new value ends
  // the measurement. 0.1 m/s → 95 rpm, 0.2 m/s → 190 rpm at the right motor. The reference
  // loop wakes at the control period meanwhile: how late this machine wakes a thread.
  std::vector<double> ms;
  int missed = 0;  // steps whose frame did not come within 1 s
  axlebus_test::ReferenceLoop reference_loop(kControlPeriod);
  for (int i = 0; i < steps; ++i) {
    geometry_msgs::msg::Twist twist;
    twist.linear.x = i % 2 ? 0.2 : 0.1;
    const int expected = i % 2 ? 190 : 95;
    std::size_t seen;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen = frames.size();
    }
    const auto sent = Clock::now();
    pub->publish(twist);
    bool found = false;
    while (!found && Clock::now() - sent < 1s) {
      std::this_thread::sleep_for(200us);
      std::lock_guard<std::mutex> lock(mutex);
      for (std::size_t k = seen; k < frames.size() && !found; ++k)
        if (frames[k].second == expected && frames[k].first >= sent) {
          ms.push_back(std::chrono::duration<double, std::milli>(frames[k].first - sent).count());
          found = true;
        }
    }
    if (!found) ++missed;
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + i % 7));
  }
  const auto reference = reference_loop.Stop();
  std::sort(ms.begin(), ms.end());
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (ms.empty() && !frames.empty())
      std::fprintf(stderr, "frames %zu last %d\n", frames.size(), frames.back().second);
    if (frames.empty()) std::fprintf(stderr, "no set-point frames seen\n");
  }

  // CPU and memory at 100 Hz control and odometry with a fresh command stream, in
  // `cpu_runs` runs of `cpu_seconds` each; the bus peer counts the frames over all of them.
  std::size_t frames0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    frames0 = frames.size();
  }
  load.Start();
  std::vector<double> cpu_percent;
  const auto all0 = Clock::now();
  for (int run = 0; run < cpu_runs; ++run) {
    const double cpu0 = CpuSeconds(base.pid());
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(cpu_seconds)) {
      geometry_msgs::msg::Twist twist;
      twist.linear.x = 0.2;
      pub->publish(twist);
      std::this_thread::sleep_for(50ms);
    }
    cpu_percent.push_back(100 * (CpuSeconds(base.pid()) - cpu0) /
                          std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double all_seconds = std::chrono::duration<double>(Clock::now() - all0).count();
  const auto bus_load = load.Stop();
  const double cpu_max = *std::max_element(cpu_percent.begin(), cpu_percent.end());
  const double rss_mb = RssKb(base.pid()) / 1024.0;

  const double p50 = ms.empty() ? 0 : ms[ms.size() / 2], p99 = ms.empty() ? 0 : ms[ms.size() * 99 / 100];
  std::printf(
      "diff_base cmd_vel -> set-point frame: n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms (control period 10 ms)\n",
      ms.size(), p50, p99, ms.empty() ? 0 : ms.back());
  std::printf("  beside it, %s\n", axlebus_test::ReferenceLoop::Describe(kControlPeriod, reference).c_str());
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::printf("set-point frames per second: %.1f\n", static_cast<double>(frames.size() - frames0) / all_seconds);
  }
  std::string runs;
  for (double c : cpu_percent) runs += Format("%s%.2f", runs.empty() ? "" : ", ", c);
  std::printf(
      "diff_base at 100 Hz: CPU %.2f %% of one core (the most of %d runs of %d s: %s), resident memory %.1f MB\n",
      cpu_max, cpu_runs, cpu_seconds, runs.c_str(), rss_mb);
  std::printf("%s", axlebus_test::BusLoad::Describe("diff_base (zhongling.yaml, one ZL drive)", bus_load).c_str());

  // Goals: the set-point within two control periods of the command, beyond what this
  // machine's own wake-up jitter (the reference's p99) adds; CPU in every run.
  const double latency_goal = 2 * 10.0 + reference.p99_ms;
  // Judged over every step: one whose frame never came counts as later than any.
  std::vector<double> every_step = ms;
  every_step.insert(every_step.end(), static_cast<std::size_t>(missed), 1e9);
  const double p99_every_step = every_step.empty() ? 0 : every_step[every_step.size() * 99 / 100];
  PrintSummary("diff_base cmd_vel -> frame p99",
               Format("%.2f ms (n=%zu, %d missed, ref p99 %.2f ms)", p99, ms.size(), missed, reference.p99_ms),
               Format("<= 2 x 10 ms + ref p99 = %.2f ms", latency_goal), !ms.empty() && p99_every_step <= latency_goal);
  PrintSummary("diff_base CPU at 100 Hz", Format("%.2f %% (max of %d runs)", cpu_max, cpu_runs),
               "< 3 % of one core in every run", cpu_max < 3.0);
  PrintSummary("diff_base resident memory", Format("%.1f MB", rss_mb), "< 30 MB", rss_mb < 30.0);
  axlebus_test::PrintSummaryWithoutGoal("diff_base bus load",
                                        Format("%.0f frames/s out, %.0f in; %.2f %% of 500 kbit/s, %.2f %% of 1 Mbit/s",
                                               bus_load.from_base.frames_per_s, bus_load.from_drives.frames_per_s,
                                               100 * bus_load.bits_per_s() / 500e3, 100 * bus_load.bits_per_s() / 1e6));
  base.Signal(SIGINT);
  base.Wait(5s);
  std::remove(params.c_str());
  rclcpp::shutdown();
  return 0;
}
