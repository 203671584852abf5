// Declares one axis's limiter parameters on a node, the way both bases name them:
// "<axis>.has_velocity_limits", "<axis>.max_velocity", "<axis>.min_velocity" and the same
// for acceleration and jerk, each minimum defaulting to the negated maximum.
#pragma once

#include <string>

#include "base_kit/axis_limiter.hpp"
#include "rclcpp/rclcpp.hpp"

struct LimiterDefaults {
  double max_velocity;
  double max_acceleration;
  double max_jerk;
  // The jerk bound is an integer parameter on some axes (a value written 5.0 in a parameter
  // file is then refused by the parameter layer, as in rclcpp).
  bool integer_jerk = false;
  // Some axes have no "<axis>.has_jerk_limits": their jerk limiting stays off.
  bool jerk_switch = true;
};

AxisLimiter DeclareLimiter(rclcpp::Node& node, const std::string& axis, const LimiterDefaults& defaults);
