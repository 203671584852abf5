// to_chrono() names the std::chrono type it returns.
#include <chrono>
#include <rclcpp/duration.hpp>

int main() {
  const rclcpp::Duration d(1, 0);
#ifdef STRICT_CASE
  auto c = d.to_chrono();
#else
  auto c = d.to_chrono<std::chrono::milliseconds>();
#endif
  return static_cast<int>(c.count() % 2);
}
