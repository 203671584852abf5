// A Time is not an integer: Time(int64_t, clock type) is explicit.
#include <rclcpp/time.hpp>

int main() {
#ifdef STRICT_CASE
  rclcpp::Time t = 5;
#else
  rclcpp::Time t(5);
#endif
  return static_cast<int>(t.nanoseconds());
}
