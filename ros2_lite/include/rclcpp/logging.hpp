// Logging in rcutils' default console format:
//   [INFO] [<seconds>.<nanoseconds>] [<logger>]: <message>
// DEBUG and INFO go to standard error unless RCUTILS_LOGGING_USE_STDOUT=1; WARN, ERROR and
// FATAL always go to standard error. The threshold comes from --ros-args --log-level.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ros2_lite {
enum class Severity { kDebug = 10, kInfo = 20, kWarn = 30, kError = 40, kFatal = 50 };
bool LogEnabled(Severity severity);
void Log(Severity severity, const std::string& logger, const char* format, ...) __attribute__((format(printf, 3, 4)));
void SetLogLevel(Severity severity);
}  // namespace ros2_lite

namespace rclcpp {

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const char* get_name() const { return name_.c_str(); }
  Logger get_child(const std::string& suffix) const { return Logger(name_ + "." + suffix); }

 private:
  std::string name_;
};

inline Logger get_logger(const std::string& name) { return Logger(name); }

}  // namespace rclcpp

#define ROS2_LITE_LOG(severity, logger, ...)                                      \
  do {                                                                            \
    if (::ros2_lite::LogEnabled(severity))                                        \
      ::ros2_lite::Log(severity, (logger).get_name(), __VA_ARGS__);               \
  } while (0)
#define RCLCPP_DEBUG(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kDebug, logger, __VA_ARGS__)
#define RCLCPP_INFO(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kInfo, logger, __VA_ARGS__)
#define RCLCPP_WARN(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kWarn, logger, __VA_ARGS__)
#define RCLCPP_ERROR(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kError, logger, __VA_ARGS__)
#define RCLCPP_FATAL(logger, ...) ROS2_LITE_LOG(::ros2_lite::Severity::kFatal, logger, __VA_ARGS__)

// Throttled as rclcpp does it: `clock` is an rclcpp::Clock (a node's `*get_clock()`),
// `duration` in milliseconds. Each place in the code keeps the time of its last line and
// stays silent until `duration` has passed; a disabled severity does not count.
#define ROS2_LITE_LOG_THROTTLE(severity, logger, clock, duration, ...)                                 \
  do {                                                                                                 \
    static std::atomic<std::int64_t> ros2_lite_last_logged_ns{0};                                      \
    if (::ros2_lite::LogEnabled(severity)) {                                                           \
      const std::int64_t ros2_lite_now_ns = (clock).now().nanoseconds();                               \
      if (ros2_lite_now_ns >= ros2_lite_last_logged_ns.load() + static_cast<std::int64_t>(duration) * 1000000) { \
        ros2_lite_last_logged_ns = ros2_lite_now_ns;                                                   \
        ::ros2_lite::Log(severity, (logger).get_name(), __VA_ARGS__);                                  \
      }                                                                                                \
    }                                                                                                  \
  } while (0)
#define RCLCPP_WARN_THROTTLE(logger, clock, duration, ...) \
  ROS2_LITE_LOG_THROTTLE(::ros2_lite::Severity::kWarn, logger, clock, duration, __VA_ARGS__)
