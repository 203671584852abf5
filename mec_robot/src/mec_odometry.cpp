#include "mec_robot/mec_odometry.hpp"

#include <cmath>

void MecOdometry::Start(const std::int32_t readings[4], double init_theta, double init_x, double init_y) {
  for (int i = 0; i < 4; ++i) {
    zero_[i] = previous_[i] = readings[i];
    total_[i] = readings[i];
    delta_[i] = 0;
  }
  theta_ = init_theta;
  x_ = init_x;
  y_ = init_y;
  vx_ = vy_ = wz_ = 0.0;
}

MecOdometry::Step MecOdometry::Update(const std::int32_t readings[4]) {
  double s[4];
  const double metres_per_count =
      2 * M_PI * geometry_.wheel_radius / geometry_.gear_ratio / geometry_.encoder_resolution;
  for (int i = 0; i < 4; ++i) {
    // Two's-complement difference: a counter wrapping past ±2^31 still gives the true step.
    delta_[i] =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(readings[i]) - static_cast<std::uint32_t>(previous_[i]));
    total_[i] += delta_[i];
    previous_[i] = readings[i];
    s[i] = delta_[i] * metres_per_count;
  }
  const double vx = (s[0] + s[1] + s[2] + s[3]) / 4 / period_;
  const double vy = (-s[0] + s[1] + s[2] - s[3]) / 4 / period_;
  const double dtheta = (-s[0] + s[1] - s[2] + s[3]) / 4 * 2 / (geometry_.axle_separation + geometry_.wheel_separation);
  vx_ = vx;
  vy_ = vy;
  wz_ = dtheta / period_;
  // Written so that a step that is not a number counts as implausible too.
  if (!(std::fabs(vx) <= kMaxPlausibleSpeed) || !(std::fabs(vy) <= kMaxPlausibleSpeed) || !std::isfinite(dtheta))
    return Step::kTooFast;
  x_ += (vx * std::cos(theta_) - vy * std::sin(theta_)) * period_;
  y_ += (vx * std::sin(theta_) + vy * std::cos(theta_)) * period_;
  theta_ += dtheta;
  if (theta_ > M_PI) theta_ -= 2 * M_PI;
  else if (theta_ < -M_PI) theta_ += 2 * M_PI;
  return Step::kIntegrated;
}
