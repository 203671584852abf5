// Clock::now() is not const in Humble: a const node's clock (or a const Clock&, as a
// RCLCPP_*_THROTTLE in a const member function gets) cannot be read.
#include <rclcpp/clock.hpp>

int main() {
  auto clock = std::make_shared<rclcpp::Clock>(RCL_ROS_TIME);
#ifdef STRICT_CASE
  rclcpp::Clock::ConstSharedPtr reader = clock;
#else
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy above, without const
  rclcpp::Clock::SharedPtr reader = clock;
#endif
  return static_cast<int>(reader->now().nanoseconds() % 2);
}
