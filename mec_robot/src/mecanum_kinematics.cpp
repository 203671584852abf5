#include "mec_robot/mecanum_kinematics.hpp"

#include <cmath>
#include <cstdio>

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

std::string CheckMecGeometry(const MecGeometry& g, double max_motor_rpm) {
  const WheelValues straight = MecanumWheelRpm(g, 0.1, 0.0, 0.0);
  const WheelValues turn = MecanumWheelRpm(g, 0.0, 0.0, 0.1);
  const double worst = std::fmax(std::fabs(straight.lf), std::fabs(turn.lf));
  char text[320];
  if (!(worst <= max_motor_rpm)) {
    std::snprintf(text, sizeof(text),
                  "wheel_radius %g m, gear_ratio %g and separations %g m, %g m need %g rpm at the motor for 0.1 m/s "
                  "(or 0.1 rad/s), more than the %g rpm the drive's set-point carries",
                  g.wheel_radius, g.gear_ratio, g.wheel_separation, g.axle_separation, worst, max_motor_rpm);
    return text;
  }
  const double metres_per_count = 2 * M_PI * g.wheel_radius / g.gear_ratio / g.encoder_resolution;
  if (!(metres_per_count > 0) || !std::isfinite(metres_per_count)) {
    std::snprintf(text, sizeof(text),
                  "wheel_radius %g m, gear_ratio %g and encoder_resolution %d give %g m per encoder count; "
                  "the odometry needs a finite distance above 0",
                  g.wheel_radius, g.gear_ratio, g.encoder_resolution, metres_per_count);
    return text;
  }
  return "";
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
  if (!std::isfinite(v.x) || !std::isfinite(v.y)) v = PlanarVelocity{};  // never a non-number to the wheels
}
