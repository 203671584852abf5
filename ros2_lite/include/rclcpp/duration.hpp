// rclcpp::Duration as ROS 2 Humble has it: a signed span of nanoseconds with no clock type.
// There is no public default constructor; arithmetic that leaves int64 throws
// std::overflow_error or std::underflow_error with rclcpp's messages.
#pragma once

#include <builtin_interfaces/msg/duration.hpp>

#include <chrono>
#include <cstdint>
#include <limits>

#include "rcl/time.h"

namespace rclcpp {

class Duration {
 public:
  Duration(std::int32_t seconds, std::uint32_t nanoseconds);
  explicit Duration(std::chrono::nanoseconds nanoseconds);
  // Any other std::chrono duration converts implicitly, as in rclcpp.
  template <class Rep, class Period>
  Duration(const std::chrono::duration<Rep, Period>& duration)  // NOLINT(runtime/explicit)
      : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration)) {}
  Duration(const builtin_interfaces::msg::Duration& duration_msg);  // NOLINT(runtime/explicit)
  explicit Duration(const rcl_duration_t& duration);
  Duration(const Duration& rhs) = default;
  virtual ~Duration() = default;

  operator builtin_interfaces::msg::Duration() const;
  Duration& operator=(const Duration& rhs) = default;
  Duration& operator=(const builtin_interfaces::msg::Duration& duration_msg);

  bool operator==(const Duration& rhs) const { return ns_ == rhs.ns_; }
  bool operator!=(const Duration& rhs) const { return ns_ != rhs.ns_; }
  bool operator<(const Duration& rhs) const { return ns_ < rhs.ns_; }
  bool operator<=(const Duration& rhs) const { return ns_ <= rhs.ns_; }
  bool operator>=(const Duration& rhs) const { return ns_ >= rhs.ns_; }
  bool operator>(const Duration& rhs) const { return ns_ > rhs.ns_; }

  Duration operator+(const Duration& rhs) const;
  Duration& operator+=(const Duration& rhs);
  Duration operator-(const Duration& rhs) const;
  Duration& operator-=(const Duration& rhs);
  // Throws std::runtime_error for a scale that is not finite.
  Duration operator*(double scale) const;
  Duration& operator*=(double scale);

  static Duration max();
  rcl_duration_value_t nanoseconds() const { return ns_; }
  double seconds() const;
  static Duration from_seconds(double seconds);
  static Duration from_nanoseconds(rcl_duration_value_t nanoseconds);

  template <class DurationT>
  DurationT to_chrono() const {
    return std::chrono::duration_cast<DurationT>(std::chrono::nanoseconds(ns_));
  }

 private:
  Duration() = default;  // private in rclcpp: `rclcpp::Duration d;` does not compile there

  rcl_duration_value_t ns_ = 0;
};

namespace detail {
// rclcpp's checks before adding or subtracting two int64 values.
inline bool AddWillOverflow(std::int64_t x, std::int64_t y) {
  return y > 0 && x > std::numeric_limits<std::int64_t>::max() - y;
}
inline bool AddWillUnderflow(std::int64_t x, std::int64_t y) {
  return y < 0 && x < std::numeric_limits<std::int64_t>::min() - y;
}
inline bool SubWillOverflow(std::int64_t x, std::int64_t y) {
  return y < 0 && x > std::numeric_limits<std::int64_t>::max() + y;
}
inline bool SubWillUnderflow(std::int64_t x, std::int64_t y) {
  return y > 0 && x < std::numeric_limits<std::int64_t>::min() + y;
}
}  // namespace detail

}  // namespace rclcpp
