// rclcpp's Duration, Time and Clock: the arithmetic, its checks and its messages as in Humble.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp {

namespace {

constexpr std::int64_t kNsPerS = RCL_S_TO_NS(1);

// What a cast from double gives on the robot's x86 computer when the value does not fit
// (the "integer indefinite" value), without undefined behaviour here.
std::int64_t TruncateToNs(double ns) {
  if (!(ns >= -9.2233720368547758e18 && ns < 9.2233720368547758e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ns);
}

rcl_time_point_t Point(std::int64_t ns, rcl_clock_type_t type) {
  rcl_time_point_t point;
  point.nanoseconds = ns;
  point.clock_type = type;
  return point;
}

void CheckSameClock(rcl_clock_type_t a, rcl_clock_type_t b) {
  if (a != b) throw std::runtime_error("can't compare times with different time sources");
}

}  // namespace

// --- Duration ---

Duration::Duration(std::int32_t seconds, std::uint32_t nanoseconds)
    : ns_(RCL_S_TO_NS(static_cast<std::int64_t>(seconds)) + nanoseconds) {}

Duration::Duration(std::chrono::nanoseconds nanoseconds) : ns_(nanoseconds.count()) {}

Duration::Duration(const builtin_interfaces::msg::Duration& duration_msg)
    : ns_(RCL_S_TO_NS(static_cast<std::int64_t>(duration_msg.sec)) + static_cast<std::int64_t>(duration_msg.nanosec)) {}

Duration::Duration(const rcl_duration_t& duration) : ns_(duration.nanoseconds) {}

Duration::operator builtin_interfaces::msg::Duration() const {
  // Saturates at the message's range, as rclcpp does.
  builtin_interfaces::msg::Duration msg;
  const auto result = std::div(ns_, kNsPerS);
  if (result.rem >= 0) {
    if (result.quot > std::numeric_limits<std::int32_t>::max()) {
      msg.sec = std::numeric_limits<std::int32_t>::max();
      msg.nanosec = std::numeric_limits<std::uint32_t>::max();
    } else {
      msg.sec = static_cast<std::int32_t>(result.quot);
      msg.nanosec = static_cast<std::uint32_t>(result.rem);
    }
  } else if (result.quot <= std::numeric_limits<std::int32_t>::min()) {
    msg.sec = std::numeric_limits<std::int32_t>::min();
    msg.nanosec = 0u;
  } else {
    msg.sec = static_cast<std::int32_t>(result.quot - 1);
    msg.nanosec = static_cast<std::uint32_t>(kNsPerS + result.rem);
  }
  return msg;
}

Duration& Duration::operator=(const builtin_interfaces::msg::Duration& duration_msg) {
  *this = Duration(duration_msg);
  return *this;
}

Duration Duration::operator+(const Duration& rhs) const {
  if (detail::AddWillOverflow(ns_, rhs.ns_)) throw std::overflow_error("addition leads to int64_t overflow");
  if (detail::AddWillUnderflow(ns_, rhs.ns_)) throw std::underflow_error("addition leads to int64_t underflow");
  return from_nanoseconds(ns_ + rhs.ns_);
}

Duration& Duration::operator+=(const Duration& rhs) {
  *this = *this + rhs;
  return *this;
}

Duration Duration::operator-(const Duration& rhs) const {
  if (detail::SubWillOverflow(ns_, rhs.ns_))
    throw std::overflow_error("duration subtraction leads to int64_t overflow");
  if (detail::SubWillUnderflow(ns_, rhs.ns_))
    throw std::underflow_error("duration subtraction leads to int64_t underflow");
  return from_nanoseconds(ns_ - rhs.ns_);
}

Duration& Duration::operator-=(const Duration& rhs) {
  *this = *this - rhs;
  return *this;
}

Duration Duration::operator*(double scale) const {
  if (!std::isfinite(scale)) throw std::runtime_error("abnormal scale in rclcpp::Duration");
  const long double scaled = static_cast<long double>(ns_) * scale;
  if (scaled > static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    throw std::overflow_error("duration scaling leads to int64_t overflow");
  if (scaled < static_cast<long double>(std::numeric_limits<std::int64_t>::min()))
    throw std::underflow_error("duration scaling leads to int64_t underflow");
  return from_nanoseconds(static_cast<std::int64_t>(scaled));
}

Duration& Duration::operator*=(double scale) {
  *this = *this * scale;
  return *this;
}

Duration Duration::max() { return Duration(std::numeric_limits<std::int32_t>::max(), 999999999); }

double Duration::seconds() const { return std::chrono::duration<double>(std::chrono::nanoseconds(ns_)).count(); }

Duration Duration::from_seconds(double seconds) {
  Duration d;
  d.ns_ = TruncateToNs(seconds * 1e9);
  return d;
}

Duration Duration::from_nanoseconds(rcl_duration_value_t nanoseconds) {
  Duration d;
  d.ns_ = nanoseconds;
  return d;
}

// --- Time ---

Time::Time(std::int32_t seconds, std::uint32_t nanoseconds, rcl_clock_type_t clock_type) : time_(Point(0, clock_type)) {
  if (seconds < 0) throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  time_.nanoseconds = RCL_S_TO_NS(static_cast<std::int64_t>(seconds)) + nanoseconds;
}

Time::Time(std::int64_t nanoseconds, rcl_clock_type_t clock_type) : time_(Point(nanoseconds, clock_type)) {}

Time::Time(const builtin_interfaces::msg::Time& time_msg, rcl_clock_type_t clock_type) : time_(Point(0, clock_type)) {
  if (time_msg.sec < 0) throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  time_.nanoseconds = RCL_S_TO_NS(static_cast<std::int64_t>(time_msg.sec)) + time_msg.nanosec;
}

Time::Time(const rcl_time_point_t& time_point) : time_(time_point) {}

Time::operator builtin_interfaces::msg::Time() const {
  builtin_interfaces::msg::Time msg;
  const auto result = std::div(time_.nanoseconds, kNsPerS);
  if (result.rem >= 0) {
    msg.sec = static_cast<std::int32_t>(result.quot);
    msg.nanosec = static_cast<std::uint32_t>(result.rem);
  } else {
    msg.sec = static_cast<std::int32_t>(result.quot - 1);
    msg.nanosec = static_cast<std::uint32_t>(kNsPerS + result.rem);
  }
  return msg;
}

Time& Time::operator=(const builtin_interfaces::msg::Time& time_msg) {
  *this = Time(time_msg);
  return *this;
}

bool Time::operator==(const Time& rhs) const {
  CheckSameClock(time_.clock_type, rhs.time_.clock_type);
  return time_.nanoseconds == rhs.time_.nanoseconds;
}
bool Time::operator!=(const Time& rhs) const { return !(*this == rhs); }
bool Time::operator<(const Time& rhs) const {
  CheckSameClock(time_.clock_type, rhs.time_.clock_type);
  return time_.nanoseconds < rhs.time_.nanoseconds;
}
bool Time::operator<=(const Time& rhs) const {
  CheckSameClock(time_.clock_type, rhs.time_.clock_type);
  return time_.nanoseconds <= rhs.time_.nanoseconds;
}
bool Time::operator>=(const Time& rhs) const {
  CheckSameClock(time_.clock_type, rhs.time_.clock_type);
  return time_.nanoseconds >= rhs.time_.nanoseconds;
}
bool Time::operator>(const Time& rhs) const {
  CheckSameClock(time_.clock_type, rhs.time_.clock_type);
  return time_.nanoseconds > rhs.time_.nanoseconds;
}

Time Time::operator+(const Duration& rhs) const {
  if (detail::AddWillOverflow(rhs.nanoseconds(), time_.nanoseconds))
    throw std::overflow_error("addition leads to int64_t overflow");
  if (detail::AddWillUnderflow(rhs.nanoseconds(), time_.nanoseconds))
    throw std::underflow_error("addition leads to int64_t underflow");
  return Time(time_.nanoseconds + rhs.nanoseconds(), time_.clock_type);
}

Duration Time::operator-(const Time& rhs) const {
  if (time_.clock_type != rhs.time_.clock_type)
    throw std::runtime_error("can't subtract times with different time sources [" + std::to_string(time_.clock_type) +
                             " != " + std::to_string(rhs.time_.clock_type) + "]");
  if (detail::SubWillOverflow(time_.nanoseconds, rhs.time_.nanoseconds))
    throw std::overflow_error("time subtraction leads to int64_t overflow");
  if (detail::SubWillUnderflow(time_.nanoseconds, rhs.time_.nanoseconds))
    throw std::underflow_error("time subtraction leads to int64_t underflow");
  return Duration::from_nanoseconds(time_.nanoseconds - rhs.time_.nanoseconds);
}

Time Time::operator-(const Duration& rhs) const {
  if (detail::SubWillOverflow(time_.nanoseconds, rhs.nanoseconds()))
    throw std::overflow_error("time subtraction leads to int64_t overflow");
  if (detail::SubWillUnderflow(time_.nanoseconds, rhs.nanoseconds()))
    throw std::underflow_error("time subtraction leads to int64_t underflow");
  return Time(time_.nanoseconds - rhs.nanoseconds(), time_.clock_type);
}

Time& Time::operator+=(const Duration& rhs) {
  *this = *this + rhs;
  return *this;
}

Time& Time::operator-=(const Duration& rhs) {
  *this = *this - rhs;
  return *this;
}

double Time::seconds() const {
  return std::chrono::duration<double>(std::chrono::nanoseconds(time_.nanoseconds)).count();
}

Time operator+(const Duration& lhs, const Time& rhs) { return rhs + lhs; }

// --- Clock ---

Clock::Clock(rcl_clock_type_t clock_type) : type_(clock_type) {
  if (clock_type != RCL_CLOCK_UNINITIALIZED && clock_type != RCL_ROS_TIME && clock_type != RCL_SYSTEM_TIME &&
      clock_type != RCL_STEADY_TIME)
    throw std::invalid_argument("failed to initialize rcl clock: invalid clock type " + std::to_string(clock_type));
}

Time Clock::now() {
  std::int64_t ns = 0;
  switch (type_) {
    case RCL_ROS_TIME:  // no simulated time source: ROS time is the system time
    case RCL_SYSTEM_TIME:
      ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
      break;
    case RCL_STEADY_TIME:
      ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count();
      break;
    default: throw std::runtime_error("could not get current time stamp: clock is not initialized");
  }
  return Time(ns, type_);
}

}  // namespace rclcpp
