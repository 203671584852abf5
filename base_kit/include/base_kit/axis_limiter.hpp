// Velocity, acceleration and jerk limits for one commanded axis. Pure arithmetic: the
// caller keeps the two previous commands.
#pragma once

#include <string>

class AxisLimiter {
 public:
  // Rewrites `v` in place: jerk, then acceleration, then velocity, each when its flag is set.
  // The result is always a number: a step that would not give one commands 0 instead.
  void Limit(double& v, double v_prev, double v_prev2, double dt) const;

  bool has_velocity_limits = false;
  bool has_acceleration_limits = false;
  bool has_jerk_limits = false;
  double min_velocity = 0.0;
  double max_velocity = 0.0;
  double min_acceleration = 0.0;
  double max_acceleration = 0.0;
  double min_jerk = 0.0;
  double max_jerk = 0.0;
};

// Why these settings cannot be used, naming the parameter (`prefix` + ".max_velocity" and
// so on); empty when they can. Every bound must be a finite number, and a band that is
// switched on must hold 0: a maximum below its minimum, or a band that leaves out 0, makes
// the limiter command motion of its own when the command is zero.
std::string CheckLimits(const AxisLimiter& limiter, const std::string& prefix);
