// diff_base measured from outside: latency from a "cmd_vel" message to the set-point frame
// on the bus (a bus peer timestamps the frames), and the CPU share and resident memory of
// the process at 100 Hz control and odometry. Simulated ZL drive, in-process bus.
#include <geometry_msgs/msg/twist.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "axlebus/user_bus.h"
#include "drive_sim/drive_sim.h"
#include "rclcpp/rclcpp.hpp"
#include "test_kit/bus_peer.h"
#include "test_kit/child_process.h"
#include "test_kit/proc_stats.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using axlebus_test::CpuSeconds;
using axlebus_test::RssKb;

int main(int argc, char** argv) {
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
  axlebus_test::BusPeer sniffer("bench");
  sniffer.SetHandler([&](const can_frame& f, axlebus_test::BusPeer&) {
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
  // the measurement. 0.1 m/s → 95 rpm, 0.2 m/s → 190 rpm at the right motor.
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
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
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + i % 7));
  }
  std::sort(ms.begin(), ms.end());
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (ms.empty() && !frames.empty())
      std::fprintf(stderr, "frames %zu last %d\n", frames.size(), frames.back().second);
    if (frames.empty()) std::fprintf(stderr, "no set-point frames seen\n");
  }

  // CPU and memory over 10 s of control and odometry at 100 Hz with a fresh command stream.
  std::size_t frames0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    frames0 = frames.size();
  }
  const double cpu0 = CpuSeconds(base.pid());
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < 10s) {
    geometry_msgs::msg::Twist twist;
    twist.linear.x = 0.2;
    pub->publish(twist);
    std::this_thread::sleep_for(50ms);
  }
  const double cpu = (CpuSeconds(base.pid()) - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf(
      "diff_base cmd_vel -> set-point frame: n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms (control period 10 ms)\n",
      ms.size(), ms.empty() ? 0 : ms[ms.size() / 2], ms.empty() ? 0 : ms[ms.size() * 99 / 100],
      ms.empty() ? 0 : ms.back());
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::printf("set-point frames per second: %.1f\n", (frames.size() - frames0) / 10.0);
  }
  std::printf("diff_base at 100 Hz: CPU %.2f %% of one core, resident memory %.1f MB\n", cpu * 100,
              RssKb(base.pid()) / 1024.0);
  base.Signal(SIGINT);
  base.Wait(5s);
  std::remove(params.c_str());
  rclcpp::shutdown();
  return 0;
}
