// Differential-drive odometry: heading from the total encoder travel since start, position
// integrated along it, twist from the reported motor speeds. Pure arithmetic.
#pragma once

#include <cstdint>

struct DiffGeometry {
  double radius_l = 1.0;    // metres
  double radius_r = 1.0;
  double separation = 1.0;  // metres
  double gear_ratio = 1.0;  // motor turns per wheel turn
};

class DiffOdometry {
 public:
  explicit DiffOdometry(const DiffGeometry& geometry = DiffGeometry()) : geometry_(geometry) {}

  void Start(std::int32_t zero_left, std::int32_t zero_right, std::uint32_t pulses_per_motor_rev, double init_theta,
             double init_x, double init_y);
  void Update(std::int32_t left, std::int32_t right, double rpm_left, double rpm_right);

  double heading() const { return heading_; }
  double x() const { return x_; }
  double y() const { return y_; }
  double linear() const { return linear_; }
  double angular() const { return angular_; }
  std::uint32_t pulses_per_wheel_rev() const { return pulses_per_wheel_rev_; }

 private:
  DiffGeometry geometry_;
  std::int32_t zero_[2] = {0, 0};
  std::int32_t last_[2] = {0, 0};
  std::int64_t total_[2] = {0, 0};
  std::uint32_t pulses_per_wheel_rev_ = 0;
  double init_theta_ = 0.0;
  double heading_ = 0.0, x_ = 0.0, y_ = 0.0, linear_ = 0.0, angular_ = 0.0;
};
