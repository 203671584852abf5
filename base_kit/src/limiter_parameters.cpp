#include "base_kit/limiter_parameters.hpp"

#include <cstdint>

AxisLimiter DeclareLimiter(rclcpp::Node& node, const std::string& axis, const LimiterDefaults& defaults) {
  AxisLimiter limiter;
  limiter.has_velocity_limits = node.declare_parameter(axis + ".has_velocity_limits", false);
  limiter.has_acceleration_limits = node.declare_parameter(axis + ".has_acceleration_limits", false);
  if (defaults.jerk_switch) limiter.has_jerk_limits = node.declare_parameter(axis + ".has_jerk_limits", false);
  limiter.max_velocity = node.declare_parameter(axis + ".max_velocity", defaults.max_velocity);
  limiter.min_velocity = node.declare_parameter(axis + ".min_velocity", -limiter.max_velocity);
  limiter.max_acceleration = node.declare_parameter(axis + ".max_acceleration", defaults.max_acceleration);
  limiter.min_acceleration = node.declare_parameter(axis + ".min_acceleration", -limiter.max_acceleration);
  limiter.max_jerk = defaults.integer_jerk ? static_cast<double>(node.declare_parameter<std::int64_t>(
                                                 axis + ".max_jerk", static_cast<std::int64_t>(defaults.max_jerk)))
                                           : node.declare_parameter(axis + ".max_jerk", defaults.max_jerk);
  limiter.min_jerk = node.declare_parameter(axis + ".min_jerk", -limiter.max_jerk);
  return limiter;
}
