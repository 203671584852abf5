#include "base_kit/axis_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// max first, then min: with lo above hi the result is hi.
double Clamp(double x, double lo, double hi) { return std::min(hi, std::max(x, lo)); }

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", v);
  return text;
}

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
  // A bound or a history that is not a number must never reach the wheels.
  if (!std::isfinite(v)) v = 0.0;
}

std::string CheckLimits(const AxisLimiter& limiter, const std::string& prefix) {
  struct Band {
    const char* kind;
    bool on;
    double min, max;
  };
  const Band bands[] = {
      {"velocity", limiter.has_velocity_limits, limiter.min_velocity, limiter.max_velocity},
      {"acceleration", limiter.has_acceleration_limits, limiter.min_acceleration, limiter.max_acceleration},
      {"jerk", limiter.has_jerk_limits, limiter.min_jerk, limiter.max_jerk}};
  for (const Band& band : bands) {
    const std::string min_name = prefix + ".min_" + band.kind, max_name = prefix + ".max_" + band.kind;
    // The maximum first: an unset minimum defaults to its negation, so a bad maximum is the
    // value the user wrote.
    if (!std::isfinite(band.max)) return max_name + " must be a finite number, not " + Number(band.max);
    if (!std::isfinite(band.min)) return min_name + " must be a finite number, not " + Number(band.min);
    if (!band.on) continue;
    if (band.max < band.min)
      return max_name + " (" + Number(band.max) + ") is below " + min_name + " (" + Number(band.min) + ")";
    if (band.min > 0 || band.max < 0)
      return prefix + " " + band.kind + " limits [" + Number(band.min) + ", " + Number(band.max) +
             "] leave out 0: the base would move with no command";
  }
  return "";
}
