#include "diff_robot/diff_odometry.hpp"

#include <cmath>

void DiffOdometry::Start(std::int32_t zero_left, std::int32_t zero_right, std::uint32_t pulses_per_motor_rev,
                         double init_theta, double init_x, double init_y) {
  zero_[0] = last_[0] = zero_left;
  zero_[1] = last_[1] = zero_right;
  total_[0] = zero_left;
  total_[1] = zero_right;
  pulses_per_wheel_rev_ = static_cast<std::uint32_t>(static_cast<double>(pulses_per_motor_rev) * geometry_.gear_ratio);
  init_theta_ = heading_ = init_theta;
  x_ = init_x;
  y_ = init_y;
}

void DiffOdometry::Update(std::int32_t left, std::int32_t right, double rpm_left, double rpm_right) {
  // Two's-complement differences: a counter wrapping past ±2^31 still gives the true step.
  const auto dl = static_cast<std::int32_t>(static_cast<std::uint32_t>(left) - static_cast<std::uint32_t>(last_[0]));
  const auto dr = static_cast<std::int32_t>(static_cast<std::uint32_t>(right) - static_cast<std::uint32_t>(last_[1]));
  last_[0] = left;
  last_[1] = right;
  total_[0] += dl;
  total_[1] += dr;
  const double pulses = static_cast<double>(pulses_per_wheel_rev_);
  heading_ = (static_cast<double>(total_[1] - zero_[1]) * geometry_.radius_r -
              static_cast<double>(total_[0] - zero_[0]) * geometry_.radius_l) *
                 2 * M_PI / (pulses * geometry_.separation) +
             init_theta_;
  const double s = dr * geometry_.radius_r + dl * geometry_.radius_l;
  x_ = M_PI * std::cos(heading_) * s / pulses + x_;
  y_ = M_PI * std::sin(heading_) * s / pulses + y_;
  const double v_l = rpm_left / geometry_.gear_ratio * M_PI * geometry_.radius_l / 30;
  const double v_r = rpm_right / geometry_.gear_ratio * M_PI * geometry_.radius_r / 30;
  angular_ = (v_r - v_l) / geometry_.separation;
  linear_ = (v_l + v_r) * 0.5;
}
