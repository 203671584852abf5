#pragma once

#include <builtin_interfaces/msg/duration.hpp>
#include <builtin_interfaces/msg/time.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace rclcpp {

class Duration {
 public:
  Duration(std::int32_t seconds, std::uint32_t nanoseconds)
      : ns_(static_cast<std::int64_t>(seconds) * 1000000000LL + nanoseconds) {}
  template <class Rep, class Period>
  Duration(const std::chrono::duration<Rep, Period>& d)  // NOLINT: implicit as in rclcpp
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
  static Duration from_seconds(double seconds) { return Duration(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9))); }
  static Duration from_nanoseconds(std::int64_t ns) { return Duration(std::chrono::nanoseconds(ns)); }
  std::int64_t nanoseconds() const { return ns_; }
  double seconds() const { return static_cast<double>(ns_) * 1e-9; }
  std::chrono::nanoseconds to_chrono() const { return std::chrono::nanoseconds(ns_); }
  Duration operator+(const Duration& o) const { return from_nanoseconds(ns_ + o.ns_); }
  Duration operator-(const Duration& o) const { return from_nanoseconds(ns_ - o.ns_); }
  bool operator<(const Duration& o) const { return ns_ < o.ns_; }
  bool operator>(const Duration& o) const { return ns_ > o.ns_; }
  bool operator<=(const Duration& o) const { return ns_ <= o.ns_; }
  bool operator>=(const Duration& o) const { return ns_ >= o.ns_; }
  bool operator==(const Duration& o) const { return ns_ == o.ns_; }
  operator builtin_interfaces::msg::Duration() const;  // NOLINT

 private:
  std::int64_t ns_;
};

class Time {
 public:
  Time() = default;
  Time(std::int32_t seconds, std::uint32_t nanoseconds)
      : ns_(static_cast<std::int64_t>(seconds) * 1000000000LL + nanoseconds) {}
  explicit Time(std::int64_t nanoseconds) : ns_(nanoseconds) {}
  Time(const builtin_interfaces::msg::Time& msg)  // NOLINT: implicit as in rclcpp
      : ns_(static_cast<std::int64_t>(msg.sec) * 1000000000LL + msg.nanosec) {}
  std::int64_t nanoseconds() const { return ns_; }
  double seconds() const { return static_cast<double>(ns_) * 1e-9; }
  operator builtin_interfaces::msg::Time() const;  // NOLINT
  Duration operator-(const Time& o) const { return Duration::from_nanoseconds(ns_ - o.ns_); }
  Time operator+(const Duration& d) const { return Time(ns_ + d.nanoseconds()); }
  Time operator-(const Duration& d) const { return Time(ns_ - d.nanoseconds()); }
  bool operator<(const Time& o) const { return ns_ < o.ns_; }
  bool operator>(const Time& o) const { return ns_ > o.ns_; }
  bool operator<=(const Time& o) const { return ns_ <= o.ns_; }
  bool operator>=(const Time& o) const { return ns_ >= o.ns_; }
  bool operator==(const Time& o) const { return ns_ == o.ns_; }

 private:
  std::int64_t ns_ = 0;
};

// The node clock: system time (ROS time without simulation).
class Clock {
 public:
  using SharedPtr = std::shared_ptr<Clock>;
  using ConstSharedPtr = std::shared_ptr<const Clock>;
  Time now() const;
};

}  // namespace rclcpp
