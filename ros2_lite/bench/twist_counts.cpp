// Instructions per geometry_msgs/Twist published and taken through ros2_lite, both sides of
// the path, for callgrind (./scripts/bench runs both processes under valgrind). Start
// "twist_counts echo", then "twist_counts ping N". The two play ping-pong: ping publishes a
// sample, echo takes it and publishes it back, ping takes that and publishes the next. Each
// message goes out only when the one before it has been taken, so nothing depends on how
// fast either side runs. linear.x carries the sample's number, linear.y its phase:
// 1 warm-up, 2 counting starts, 3 the last one.
//
// Both processes count (callgrind collecting from the start, the counts zeroed at the
// window's start) from just after they published the phase-2 sample (ping) or its echo
// (echo) to just after the phase-3 one or its echo: each window holds N publications and
// N takes, in every thread of the process (DDS's receive and timed-event threads too).
// The dumps "twist_ros2_lite N" of the two processes together are 2 N messages, each
// published and taken once. cyclone_twist_counts.c is the same on plain Cyclone DDS.
#include <valgrind/callgrind.h>
#include <geometry_msgs/msg/twist.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "rclcpp/rclcpp.hpp"

using namespace std::chrono_literals;

namespace {

constexpr int kWarmUp = 200;  // round trips before counting
const rclcpp::QoS kQos = rclcpp::QoS(rclcpp::KeepLast(10));
const char* const kLabel = "twist_ros2_lite ";

int Echo(const rclcpp::Node::SharedPtr& node) {
  auto back = node->create_publisher<geometry_msgs::msg::Twist>("count_twist_back", kQos);
  bool counting = false;
  int counted = 0;
  std::string label;  // callgrind reads it after the request: it outlives the callback
  auto echo_back = [&](geometry_msgs::msg::Twist::ConstSharedPtr m) {
    back->publish(*m);
    if (m->linear.y == 2.0) {
      CALLGRIND_ZERO_STATS;
      counting = true;
    } else if (counting) {
      ++counted;
      if (m->linear.y == 3.0) {
        label = kLabel + std::to_string(counted);
        CALLGRIND_DUMP_STATS_AT(label.c_str());
        rclcpp::shutdown();
      }
    }
  };
  auto forth = node->create_subscription<geometry_msgs::msg::Twist>("count_twist", kQos, echo_back);
  std::printf("ready\n");
  std::fflush(stdout);
  rclcpp::spin(node);
  return counted > 0 ? 0 : 1;
}

int Ping(const rclcpp::Node::SharedPtr& node, int samples) {
  auto forth = node->create_publisher<geometry_msgs::msg::Twist>("count_twist", kQos);
  double expected = 0;  // number of the echo awaited
  std::promise<void> first;
  const std::string label = kLabel + std::to_string(samples);  // callgrind reads it after the request
  bool done = false;
  auto back = node->create_subscription<geometry_msgs::msg::Twist>(
      "count_twist_back", kQos, [&](geometry_msgs::msg::Twist::ConstSharedPtr m) {
        if (m->linear.x != expected) return;  // a repeat of the first sample
        const int n = static_cast<int>(expected);
        if (n == 0) first.set_value();
        if (m->linear.y == 3.0) {
          done = true;
          rclcpp::shutdown();
          return;
        }
        geometry_msgs::msg::Twist next;
        next.linear.x = expected = n + 1;
        next.linear.y = n + 1 < kWarmUp ? 1.0 : n + 1 == kWarmUp ? 2.0 : n + 1 < kWarmUp + samples ? 1.0 : 3.0;
        forth->publish(next);
        if (next.linear.y == 2.0) CALLGRIND_ZERO_STATS;
        else if (next.linear.y == 3.0) CALLGRIND_DUMP_STATS_AT(label.c_str());
      });
  for (auto end = std::chrono::steady_clock::now() + 60s;
       forth->get_subscription_count() == 0 || back->get_publisher_count() == 0; std::this_thread::sleep_for(10ms))
    if (std::chrono::steady_clock::now() > end) return std::fprintf(stderr, "twist_counts: echo not found\n"), 1;
  // The first sample again until its echo comes: matched here need not yet mean matched
  // on the other side.
  auto started = first.get_future();
  geometry_msgs::msg::Twist sample;
  sample.linear.y = 1.0;
  for (int tries = 0;; ++tries) {
    if (tries == 120 || !rclcpp::ok()) return std::fprintf(stderr, "twist_counts: no echo\n"), 1;
    forth->publish(sample);
    if (rclcpp::spin_until_future_complete(node, started, 500ms) == rclcpp::FutureReturnCode::SUCCESS) break;
  }
  rclcpp::spin(node);
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  const int samples = argc > 2 ? std::atoi(argv[2]) : 2000;
  if ((role != "ping" && role != "echo") || samples < 2) {
    std::fprintf(stderr, "usage: twist_counts echo | twist_counts ping [samples >= 2]\n");
    return 2;
  }
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("twist_counts_" + role);
  const int status = role == "echo" ? Echo(node) : Ping(node, samples);
  rclcpp::shutdown();
  return status;
}
