#include "diff_robot/diff_odometry.hpp"

#include <cmath>
#include <cstdio>

std::string CheckDiffGeometry(const DiffGeometry& g, std::uint32_t counts_per_motor_rev, double max_motor_rpm) {
  char text[320];
  const double counts = static_cast<double>(counts_per_motor_rev) * g.gear_ratio;
  if (!(counts >= 1 && counts < 4294967296.0)) {
    std::snprintf(text, sizeof(text),
                  "gear_ratio %g gives %g counts per wheel turn with the drive's %u per motor turn; "
                  "it must give 1 to 4294967295",
                  g.gear_ratio, counts, counts_per_motor_rev);
    return text;
  }
  double left = 0, right = 0, turn_left = 0, turn_right = 0;
  DiffWheelRpm(g, 0.1, 0.0, left, right);
  DiffWheelRpm(g, 0.0, 0.1, turn_left, turn_right);
  const double worst =
      std::fmax(std::fmax(std::fabs(left), std::fabs(right)), std::fmax(std::fabs(turn_left), std::fabs(turn_right)));
  if (!(worst <= max_motor_rpm)) {
    std::snprintf(text, sizeof(text),
                  "wheel radius %g m, separation %g m and gear_ratio %g need %g rpm at the motor for 0.1 m/s "
                  "(or 0.1 rad/s), more than the %g rpm the drive's set-point carries",
                  std::fmin(g.radius_l, g.radius_r), g.separation, g.gear_ratio, worst, max_motor_rpm);
    return text;
  }
  return "";
}

void DiffWheelRpm(const DiffGeometry& g, double linear, double angular, double& rpm_left, double& rpm_right) {
  rpm_left = (linear - angular * g.separation * 0.5) * g.gear_ratio * 30 / g.radius_l / M_PI;
  rpm_right = (linear + angular * g.separation * 0.5) * g.gear_ratio * 30 / g.radius_r / M_PI;
}

void DiffOdometry::Start(std::int32_t zero_left, std::int32_t zero_right, std::uint32_t pulses_per_motor_rev,
                         double init_theta, double init_x, double init_y) {
  zero_[0] = last_[0] = zero_left;
  zero_[1] = last_[1] = zero_right;
  total_[0] = zero_left;
  total_[1] = zero_right;
  // Outside the 32-bit range the count stays 0, and every step then reports itself as no number.
  const double pulses = static_cast<double>(pulses_per_motor_rev) * geometry_.gear_ratio;
  pulses_per_wheel_rev_ = pulses >= 0 && pulses < 4294967296.0 ? static_cast<std::uint32_t>(pulses) : 0;
  init_theta_ = heading_ = init_theta;
  x_ = init_x;
  y_ = init_y;
}

bool DiffOdometry::Update(std::int32_t left, std::int32_t right, double rpm_left, double rpm_right) {
  // Two's-complement differences: a counter wrapping past ±2^31 still gives the true step.
  const auto dl = static_cast<std::int32_t>(static_cast<std::uint32_t>(left) - static_cast<std::uint32_t>(last_[0]));
  const auto dr = static_cast<std::int32_t>(static_cast<std::uint32_t>(right) - static_cast<std::uint32_t>(last_[1]));
  last_[0] = left;
  last_[1] = right;
  total_[0] += dl;
  total_[1] += dr;
  const double pulses = static_cast<double>(pulses_per_wheel_rev_);
  const double heading = (static_cast<double>(total_[1] - zero_[1]) * geometry_.radius_r -
                          static_cast<double>(total_[0] - zero_[0]) * geometry_.radius_l) *
                             2 * M_PI / (pulses * geometry_.separation) +
                         init_theta_;
  const double s = dr * geometry_.radius_r + dl * geometry_.radius_l;
  const double x = M_PI * std::cos(heading) * s / pulses + x_;
  const double y = M_PI * std::sin(heading) * s / pulses + y_;
  const double v_l = rpm_left / geometry_.gear_ratio * M_PI * geometry_.radius_l / 30;
  const double v_r = rpm_right / geometry_.gear_ratio * M_PI * geometry_.radius_r / 30;
  const double angular = (v_r - v_l) / geometry_.separation;
  const double linear = (v_l + v_r) * 0.5;
  if (!std::isfinite(heading) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angular) ||
      !std::isfinite(linear))
    return false;
  heading_ = heading;
  x_ = x;
  y_ = y;
  angular_ = angular;
  linear_ = linear;
  return true;
}
