#include "mec_robot/mecanum_kinematics.hpp"

#include <cmath>

namespace {

// Scales (x, y) down to `length` when it is longer; a zero vector stays zero.
void ClampLength(double& x, double& y, double length) {
  const double norm = std::hypot(x, y);
  if (norm > length && norm != 0.0) {
    const double scale = length / norm;
    x *= scale;
    y *= scale;
  }
}

}  // namespace

WheelValues MecanumWheelRpm(const MecGeometry& g, double vx, double vy, double wz) {
  const double k = wz * (g.wheel_separation + g.axle_separation) / 2;
  const double c = g.gear_ratio * 60 / (2 * M_PI * g.wheel_radius);
  return WheelValues{(vx - vy - k) * c, (vx + vy + k) * c, (vx + vy - k) * c, (vx - vy + k) * c};
}

void LimitPlanarVelocity(const AxisLimiter& limits, PlanarVelocity& v, const PlanarVelocity& prev,
                         const PlanarVelocity& prev2, double dt) {
  if (limits.has_jerk_limits) {
    double dx = v.x - 2 * prev.x + prev2.x;
    double dy = v.y - 2 * prev.y + prev2.y;
    ClampLength(dx, dy, 2 * dt * dt * limits.max_jerk);
    v.x = prev.x + (prev.x - prev2.x) + dx;
    v.y = prev.y + (prev.y - prev2.y) + dy;
  }
  if (limits.has_acceleration_limits) {
    double dx = v.x - prev.x;
    double dy = v.y - prev.y;
    ClampLength(dx, dy, limits.max_acceleration * dt);
    v.x = prev.x + dx;
    v.y = prev.y + dy;
  }
  if (limits.has_velocity_limits) ClampLength(v.x, v.y, limits.max_velocity);
}
