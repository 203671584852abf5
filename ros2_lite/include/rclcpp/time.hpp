// rclcpp::Time as ROS 2 Humble has it: nanoseconds since a clock's epoch, with the clock's
// type. Subtracting or comparing times of different clock types throws std::runtime_error,
// as rclcpp does ("can't subtract times with different time sources [1 != 2]"): a node's
// now() is RCL_ROS_TIME, a default-constructed Time is RCL_SYSTEM_TIME.
#pragma once

#include <builtin_interfaces/msg/time.hpp>

#include <cstdint>

#include "rcl/time.h"
#include "rclcpp/duration.hpp"

namespace rclcpp {

class Time {
 public:
  // Throws std::runtime_error for negative seconds.
  Time(std::int32_t seconds, std::uint32_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  // Explicit, default argument included: `Time t = {};` does not compile with rclcpp.
  explicit Time(std::int64_t nanoseconds = 0, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  Time(const Time& rhs) = default;
  Time(Time&& rhs) noexcept = default;
  // A stamp from a message is ROS time unless told otherwise; negative seconds throw.
  Time(const builtin_interfaces::msg::Time& time_msg,  // NOLINT(runtime/explicit)
       rcl_clock_type_t clock_type = RCL_ROS_TIME);
  explicit Time(const rcl_time_point_t& time_point);
  virtual ~Time() = default;

  operator builtin_interfaces::msg::Time() const;
  Time& operator=(const Time& rhs) = default;
  Time& operator=(Time&& rhs) noexcept = default;
  // Takes the message's time as ROS time, as rclcpp does.
  Time& operator=(const builtin_interfaces::msg::Time& time_msg);

  bool operator==(const Time& rhs) const;
  bool operator!=(const Time& rhs) const;
  bool operator<(const Time& rhs) const;
  bool operator<=(const Time& rhs) const;
  bool operator>=(const Time& rhs) const;
  bool operator>(const Time& rhs) const;
  Time operator+(const Duration& rhs) const;
  Duration operator-(const Time& rhs) const;
  Time operator-(const Duration& rhs) const;
  Time& operator+=(const Duration& rhs);
  Time& operator-=(const Duration& rhs);

  rcl_time_point_value_t nanoseconds() const { return time_.nanoseconds; }
  double seconds() const;
  rcl_clock_type_t get_clock_type() const { return time_.clock_type; }

 private:
  rcl_time_point_t time_;
};

Time operator+(const Duration& lhs, const Time& rhs);

}  // namespace rclcpp
