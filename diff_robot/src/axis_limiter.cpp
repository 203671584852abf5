#include "diff_robot/axis_limiter.hpp"

#include <algorithm>

namespace {

// max first, then min: with lo above hi the result is hi.
double Clamp(double x, double lo, double hi) { return std::min(hi, std::max(x, lo)); }

}  // namespace

void AxisLimiter::Limit(double& v, double v_prev, double v_prev2, double dt) const {
  if (has_jerk_limits) {
    const double dv = v - v_prev;
    const double dv_prev = v_prev - v_prev2;
    const double dt2 = (dt + dt) * dt;
    const double da = Clamp(dv - dv_prev, min_jerk * dt2, max_jerk * dt2);
    v = da + (dv_prev + v_prev);
  }
  if (has_acceleration_limits) {
    const double dv = Clamp(v - v_prev, min_acceleration * dt, max_acceleration * dt);
    v = dv + v_prev;
  }
  if (has_velocity_limits) v = Clamp(v, min_velocity, max_velocity);
}
