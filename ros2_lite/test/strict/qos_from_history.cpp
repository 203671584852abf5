// KeepLast(n) is not a QoS until written QoS(KeepLast(n)); a depth alone is.
#include <geometry_msgs/msg/twist.hpp>
#include <rclcpp/rclcpp.hpp>

int main(int argc, char** argv) {
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("strict");
#ifdef STRICT_CASE
  auto pub = node->create_publisher<geometry_msgs::msg::Twist>("cmd_vel", rclcpp::KeepLast(10));
#else
  auto pub = node->create_publisher<geometry_msgs::msg::Twist>("cmd_vel", rclcpp::QoS(rclcpp::KeepLast(10)));
#endif
  rclcpp::shutdown();
  return pub ? 0 : 1;
}
