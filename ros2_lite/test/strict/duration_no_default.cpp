// rclcpp::Duration has no public default constructor.
#include <rclcpp/duration.hpp>

int main() {
#ifdef STRICT_CASE
  rclcpp::Duration d;
#else
  rclcpp::Duration d(0, 0);
#endif
  return static_cast<int>(d.nanoseconds());
}
