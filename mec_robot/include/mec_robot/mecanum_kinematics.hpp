// Mecanum base kinematics: wheel speeds from a body velocity, and the planar velocity
// limit that scales whole vectors. Pure arithmetic, no ROS and no CAN.
#pragma once

#include <string>

#include "base_kit/axis_limiter.hpp"

struct MecGeometry {
  double wheel_separation = 1.0;  // left to right, metres
  double axle_separation = 1.0;   // front to rear, metres
  double wheel_radius = 1.0;      // metres
  double gear_ratio = 1.0;        // motor turns per wheel turn
  int encoder_resolution = 1024;  // counts per motor turn
};

// Four values in wheel order: left front, right front, left rear, right rear.
struct WheelValues {
  double lf = 0.0, rf = 0.0, lr = 0.0, rr = 0.0;
};

struct PlanarVelocity {
  double x = 0.0, y = 0.0;
};

// Motor speeds (rpm, not yet truncated) for body velocity (vx, vy) m/s and wz rad/s.
// Every wheel turns forward for +vx; the wire's sign convention is the chassis's business.
WheelValues MecanumWheelRpm(const MecGeometry& geometry, double vx, double vy, double wz);

// Why `geometry` cannot give finite, sensible wheel speeds from a drive whose set-point
// carries at most `max_motor_rpm`; empty when it can. A slow command (0.1 m/s, or 0.1 rad/s
// on the spot) must need a motor speed the drive can carry, and one encoder count must be a
// finite distance above zero.
std::string CheckMecGeometry(const MecGeometry& geometry, double max_motor_rpm);

// Limits `v` as one vector against the previous two limited commands: jerk, then
// acceleration, then speed, each by the maximum of `limits` when its flag is set. A vector
// over a bound is scaled to the bound's length, so its direction is kept. The result is
// always a pair of numbers: a step that would not give them commands zero instead.
void LimitPlanarVelocity(const AxisLimiter& limits, PlanarVelocity& v, const PlanarVelocity& prev,
                         const PlanarVelocity& prev2, double dt);
