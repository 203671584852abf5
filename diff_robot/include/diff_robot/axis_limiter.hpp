// Velocity, acceleration and jerk limits for one commanded axis. Pure arithmetic: the
// caller keeps the two previous commands.
#pragma once

class AxisLimiter {
 public:
  // Rewrites `v` in place: jerk, then acceleration, then velocity, each when its flag is set.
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
