// Logging in rcutils' default console format:
//   [INFO] [<seconds>.<nanoseconds>] [<logger>]: <message>
// DEBUG and INFO go to standard error unless RCUTILS_LOGGING_USE_STDOUT=1; WARN, ERROR and
// FATAL always go to standard error. The threshold comes from --ros-args --log-level.
// RCLCPP_<LEVEL>_THROTTLE(logger, clock, duration_ms, ...) logs at most once per duration
// from one call site, as rcutils does, with the time of `clock` (an rclcpp::Clock, by
// reference: `*node->get_clock()`).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace ros2_lite {
enum class Severity { kDebug = 10, kInfo = 20, kWarn = 30, kError = 40, kFatal = 50 };
// Where a line was logged, as rcutils keeps it (and /rosout carries it).
struct LogLocation {
  const char* function;
  const char* file;
  std::size_t line;
};
bool LogEnabled(Severity severity);
void Log(Severity severity, const LogLocation& location, const std::string& logger, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void SetLogLevel(Severity severity);

// The state of one throttled call site. It opens when the time is at least one period after
// the last time it opened (0 at first, as in rcutils); of threads that race for one opening,
// exactly one gets it.
class Throttle {
 public:
  bool Pass(std::int64_t now_ns, std::int64_t period_ns) {
    std::int64_t last = last_.load();
    while (now_ns >= last + period_ns)
      if (last_.compare_exchange_weak(last, now_ns)) return true;
    return false;
  }

 private:
  std::atomic<std::int64_t> last_{0};
};
}  // namespace ros2_lite

namespace rclcpp {

class Logger;
Logger get_logger(const std::string& name);

// As in rclcpp, a Logger comes from get_logger() or a node, never from a bare name.
class Logger {
 public:
  Logger(const Logger&) = default;
  Logger& operator=(const Logger&) = default;
  const char* get_name() const { return name_.c_str(); }
  Logger get_child(const std::string& suffix) { return Logger(name_ + "." + suffix); }  // not const in Humble

 private:
  friend Logger get_logger(const std::string& name);
  explicit Logger(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

inline Logger get_logger(const std::string& name) { return Logger(name); }

}  // namespace rclcpp

#define ROS2_LITE_LOG(severity, logger, ...)                                                        \
  do {                                                                                              \
    if (::ros2_lite::LogEnabled(severity))                                                          \
      ::ros2_lite::Log(severity, {__func__, __FILE__, __LINE__}, (logger).get_name(), __VA_ARGS__); \
  } while (0)

// rcutils checks the throttle only when the level is enabled, and the clock only then.
#define ROS2_LITE_LOG_THROTTLE(severity, logger, clock, duration, ...)                                                \
  do {                                                                                                                \
    static_assert(std::is_same<std::remove_cv_t<std::remove_reference_t<decltype(logger)>>, ::rclcpp::Logger>::value, \
                  "First argument to logging macros must be an rclcpp::Logger");                                      \
    static ::ros2_lite::Throttle ros2_lite_throttle_;                                                                 \
    if (::ros2_lite::LogEnabled(severity)) {                                                                          \
      auto& ros2_lite_clock_ = clock;                                                                                 \
      if (ros2_lite_throttle_.Pass(ros2_lite_clock_.now().nanoseconds(),                                              \
                                   static_cast<std::int64_t>(duration) * 1000000))                                    \
        ::ros2_lite::Log(severity, {__func__, __FILE__, __LINE__}, (logger).get_name(), __VA_ARGS__);                 \
    }                                                                                                                 \
  } while (0)

#define RCLCPP_DEBUG(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kDebug, logger, __VA_ARGS__)
#define RCLCPP_INFO(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kInfo, logger, __VA_ARGS__)
#define RCLCPP_WARN(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kWarn, logger, __VA_ARGS__)
#define RCLCPP_ERROR(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kError, logger, __VA_ARGS__)
#define RCLCPP_FATAL(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kFatal, logger, __VA_ARGS__)
#define RCLCPP_DEBUG_THROTTLE(logger, clock, duration, ...) \
  ROS2_LITE_LOG_THROTTLE(::ros2_lite::Severity::kDebug, logger, clock, duration, __VA_ARGS__)
#define RCLCPP_INFO_THROTTLE(logger, clock, duration, ...) \
  ROS2_LITE_LOG_THROTTLE(::ros2_lite::Severity::kInfo, logger, clock, duration, __VA_ARGS__)
#define RCLCPP_WARN_THROTTLE(logger, clock, duration, ...) \
  ROS2_LITE_LOG_THROTTLE(::ros2_lite::Severity::kWarn, logger, clock, duration, __VA_ARGS__)
#define RCLCPP_ERROR_THROTTLE(logger, clock, duration, ...) \
  ROS2_LITE_LOG_THROTTLE(::ros2_lite::Severity::kError, logger, clock, duration, __VA_ARGS__)
#define RCLCPP_FATAL_THROTTLE(logger, clock, duration, ...) \
  ROS2_LITE_LOG_THROTTLE(::ros2_lite::Severity::kFatal, logger, clock, duration, __VA_ARGS__)
