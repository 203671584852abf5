// A subscription callback taking std::shared_ptr<MessageT> is deprecated in Humble (this case
// is compiled with -Werror=deprecated-declarations).
#include <geometry_msgs/msg/twist.hpp>
#include <rclcpp/rclcpp.hpp>

int main(int argc, char** argv) {
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("strict");
  double x = 0;
#ifdef STRICT_CASE
  auto sub = node->create_subscription<geometry_msgs::msg::Twist>(
      "cmd_vel", 10, [&](const geometry_msgs::msg::Twist::SharedPtr msg) { x = msg->linear.x; });
#else
  auto sub = node->create_subscription<geometry_msgs::msg::Twist>(
      "cmd_vel", 10, [&](geometry_msgs::msg::Twist::ConstSharedPtr msg) { x = msg->linear.x; });
#endif
  rclcpp::shutdown();
  return sub && x == 0 ? 0 : 1;
}
