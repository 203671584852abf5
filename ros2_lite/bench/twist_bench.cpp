// One-way latency and throughput of geometry_msgs/Twist between two processes through
// ros2_lite. Run "twist_bench recv" first, then "twist_bench send"; the receiver prints
// the results. The send time travels in linear.x (steady clock, same host), the phase in
// linear.y: 1 latency samples (paced), 2 throughput burst, 3 end.
//
// From "ready" to the end of the latency samples the receiver also runs a reference loop at
// the sender's pace (500 us), with no DDS in it: how late this machine wakes a thread in the
// same run. cyclone_twist runs the same loop in C.
#include <geometry_msgs/msg/twist.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "test_kit/reference_loop.h"
#include "test_kit/summary.h"

namespace {

// The sender's pace between latency samples.
constexpr std::chrono::microseconds kPace(500);

double Now() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  const int samples = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int burst = argc > 3 ? std::atoi(argv[3]) : 50000;
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("twist_bench_" + role);
  if (role == "recv") {
    std::vector<double> latency_us;
    long burst_count = 0;
    double burst_first = 0, burst_last = 0;
    auto reference_loop = std::make_unique<axlebus_test::ReferenceLoop>(kPace);
    axlebus_test::ReferenceLoop::Lateness reference;
    auto sub = node->create_subscription<geometry_msgs::msg::Twist>(
        "bench_twist", rclcpp::QoS(rclcpp::KeepLast(10)), [&](geometry_msgs::msg::Twist::ConstSharedPtr m) {
          const double now = Now();
          if (m->linear.y == 1.0) {
            latency_us.push_back((now - m->linear.x) / 1000.0);
            return;
          }
          if (reference_loop) reference = reference_loop->Stop(), reference_loop.reset();
          if (m->linear.y == 2.0) {
            if (burst_count++ == 0) burst_first = now;
            burst_last = now;
          } else if (m->linear.y == 3.0) {
            rclcpp::shutdown();
          }
        });
    std::printf("ready\n");
    std::fflush(stdout);
    rclcpp::spin(node);
    if (reference_loop) reference = reference_loop->Stop();
    std::sort(latency_us.begin(), latency_us.end());
    const auto at = [&](double q) {
      return latency_us.empty() ? 0.0 : latency_us[static_cast<std::size_t>(q * (latency_us.size() - 1))];
    };
    const double seconds = (burst_last - burst_first) / 1e9;
    std::printf(
        "ros2_lite  one-way latency: n=%zu p50=%.1f us p99=%.1f us max=%.1f us; throughput: %ld of %d received, %.0f "
        "msg/s\n",
        latency_us.size(), at(0.5), at(0.99), at(1.0), burst_count, burst,
        seconds > 0 ? (burst_count - 1) / seconds : 0.0);
    std::printf("ros2_lite  %s\n", axlebus_test::ReferenceLoop::Describe(kPace, reference, true).c_str());
    const double p99 = at(0.99);
    axlebus_test::PrintSummary(
        "ros2_lite Twist one-way p99",
        axlebus_test::Format("%.1f us (n=%zu, ref p99 %.1f us)", p99, latency_us.size(), reference.p99_ms * 1000),
        "< 1 ms", !latency_us.empty() && p99 < 1000);
    return 0;
  }
  if (role == "send") {
    auto pub = node->create_publisher<geometry_msgs::msg::Twist>("bench_twist", rclcpp::QoS(rclcpp::KeepLast(10)));
    while (pub->get_subscription_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    geometry_msgs::msg::Twist m;
    for (int i = 0; i < samples; ++i) {
      m.linear.y = 1.0;
      m.linear.x = Now();
      pub->publish(m);
      std::this_thread::sleep_for(kPace);
    }
    m.linear.y = 2.0;
    for (int i = 0; i < burst; ++i) pub->publish(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m.linear.y = 3.0;
    for (int i = 0; i < 5; ++i) pub->publish(m), std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  }
  std::fprintf(stderr, "usage: twist_bench recv|send [samples] [burst]\n");
  return 2;
}
