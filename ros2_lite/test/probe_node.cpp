// A small ROS 2 program for the tests of the layer, run as a child process.
//   probe_node params [ROS args]   declares parameters, prints them, exits
//   probe_node jerk [ROS args]     declares "linear.x.max_jerk" as an integer
//   probe_node spin [ROS args]     a node with topics and a service, spins until shut down
//   probe_node log [ROS args]      one line at every level
//   probe_node serve [ROS args]    declares parameters, logs one line, spins until shut down
#include <cstdio>
#include <stdexcept>
#include <string>

#include <geometry_msgs/msg/twist.hpp>
#include <rcl_interfaces/msg/parameter_descriptor.hpp>
#include <std_msgs/msg/u_int16.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include "rclcpp/rclcpp.hpp"

// A wrong parameter type ends the probe as it ends a node that does not catch it, with
// rclcpp's exception on standard error.
// NOLINTNEXTLINE(bugprone-exception-escape): on purpose, as above
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {  // as the programs' mains do: the reason on one line, status 1
    rclcpp::init(argc, argv);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "probe_node: %s\n", e.what());
    return 1;
  }
  auto node = std::make_shared<rclcpp::Node>("probe");
  if (mode == "params") {
    const int rate = static_cast<int>(node->declare_parameter("control_frequency", 50));
    const double radius = node->declare_parameter("wheel_radius", 0.1);
    const std::string device = node->declare_parameter("device", "can0");
    const bool enabled = node->declare_parameter("speed_enable", false);
    const auto cov = node->declare_parameter("pose_covariance_diagonal", std::vector<double>{0.1, 0.2});
    const double jerk = node->declare_parameter("linear.x.max_jerk", 0.0);
    std::printf("node %s ns %s\n", node->get_name(), node->get_namespace());
    std::printf("control_frequency=%d wheel_radius=%g device=%s speed_enable=%d cov=%zu:%g jerk=%g\n", rate, radius,
                device.c_str(), enabled, cov.size(), cov.empty() ? 0.0 : cov.back(), jerk);
    std::printf("get_parameter: %s\n", node->get_parameter("device").as_string().c_str());
  } else if (mode == "jerk") {
    const int jerk = static_cast<int>(node->declare_parameter("linear.x.max_jerk", 0));
    std::printf("jerk=%d\n", jerk);
  } else if (mode == "log") {
    RCLCPP_DEBUG(node->get_logger(), "debug %d", 1);
    RCLCPP_INFO(node->get_logger(), "info %s", "two");
    RCLCPP_WARN(node->get_logger(), "warn %.1f", 3.0);
    RCLCPP_ERROR(node->get_logger(), "error");
    RCLCPP_FATAL(node->get_logger(), "fatal");
  } else if (mode == "serve") {
    node->declare_parameter("control_frequency", 50);
    node->declare_parameter("wheel_radius", 0.1);
    node->declare_parameter("device", "can0");
    node->declare_parameter("speed_enable", false);
    node->declare_parameter("pose_covariance_diagonal", std::vector<double>{0.1, 0.2});
    node->declare_parameter("linear.x.max_jerk", 0.0);
    rcl_interfaces::msg::ParameterDescriptor fixed;
    fixed.read_only = true;
    fixed.description = "wheels on the base";
    node->declare_parameter("wheel_count", 2, fixed);
    RCLCPP_INFO(node->get_logger(), "serving %d parameters", 7);
    std::printf("spinning\n");
    std::fflush(stdout);
    rclcpp::spin(node);
  } else if (mode == "spin") {
    auto echo = node->create_publisher<geometry_msgs::msg::Twist>("echo", rclcpp::QoS(rclcpp::KeepLast(10)));
    auto sub = node->create_subscription<geometry_msgs::msg::Twist>(
        "cmd_vel", 10, [&](geometry_msgs::msg::Twist::ConstSharedPtr msg) { echo->publish(*msg); });
    int count = 0;
    auto counter = node->create_publisher<std_msgs::msg::UInt16>("count", 10);
    auto timer = node->create_wall_timer(std::chrono::milliseconds(20), [&] {
      std_msgs::msg::UInt16 m;
      m.data = static_cast<std::uint16_t>(++count);
      counter->publish(m);
    });
    bool enabled = false;
    auto service = node->create_service<std_srvs::srv::SetBool>(
        "speed_enable", [&](const std::shared_ptr<std_srvs::srv::SetBool::Request> request,
                            std::shared_ptr<std_srvs::srv::SetBool::Response> response) {
          enabled = request->data;
          response->success = true;
          response->message = enabled ? "enabled" : "disabled";
        });
    std::printf("spinning\n");
    std::fflush(stdout);
    rclcpp::spin(node);
    std::printf("spin ended\n");
  } else {
    return 2;
  }
  rclcpp::shutdown();
  return 0;
}
