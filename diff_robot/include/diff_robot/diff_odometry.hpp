// Differential-drive odometry: heading from the total encoder travel since start, position
// integrated along it, twist from the reported motor speeds. Pure arithmetic.
#pragma once

#include <cstdint>
#include <string>

struct DiffGeometry {
  double radius_l = 1.0;  // metres
  double radius_r = 1.0;
  double separation = 1.0;  // metres
  double gear_ratio = 1.0;  // motor turns per wheel turn
};

// Why `geometry` cannot give finite, sensible wheel speeds with a drive of
// `counts_per_motor_rev` whose set-point carries at most `max_motor_rpm`; empty when it can.
// The counts of one wheel turn must fit the odometry's 32-bit count, and a slow command
// (0.1 m/s, or 0.1 rad/s on the spot) must need a motor speed the drive can carry.
std::string CheckDiffGeometry(const DiffGeometry& geometry, std::uint32_t counts_per_motor_rev, double max_motor_rpm);

// Motor speeds (rpm) of the two wheels for a body command: wheel surface speed over wheel
// radius, at the motor. No sign convention of any drive applied yet.
void DiffWheelRpm(const DiffGeometry& geometry, double linear, double angular, double& rpm_left, double& rpm_right);

class DiffOdometry {
 public:
  explicit DiffOdometry(const DiffGeometry& geometry = DiffGeometry()) : geometry_(geometry) {}

  void Start(std::int32_t zero_left, std::int32_t zero_right, std::uint32_t pulses_per_motor_rev, double init_theta,
             double init_x, double init_y);
  // One step to the counters `left` and `right`. False when the step would not give finite
  // numbers: the pose and twist then stay as they were (the counters are taken all the same).
  bool Update(std::int32_t left, std::int32_t right, double rpm_left, double rpm_right);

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
