// A Logger comes from rclcpp::get_logger() or a node, not from its name.
#include <rclcpp/logging.hpp>

int main() {
#ifdef STRICT_CASE
  rclcpp::Logger logger("base");
#else
  rclcpp::Logger logger = rclcpp::get_logger("base");
#endif
  return logger.get_name()[0] == 'b' ? 0 : 1;
}
