// Mecanum odometry: body velocities from one step of the four encoder counters, and the
// planar pose integrated from them. Pure arithmetic, no ROS and no CAN.
#pragma once

#include <cstdint>

#include "mec_robot/mecanum_kinematics.hpp"

class MecOdometry {
 public:
  // A step faster than this along x or y (m/s) is taken for a counter jump and dropped.
  static constexpr double kMaxPlausibleSpeed = 2.0;

  enum class Step { kIntegrated, kTooFast };

  // `period` is the nominal time of one step, seconds (1 / odometry rate).
  MecOdometry(const MecGeometry& geometry, double period) : geometry_(geometry), period_(period) {}

  // Counters in wheel order LF, RF, LR, RR, sign-corrected so that forward counts up.
  void Start(const std::int32_t readings[4], double init_theta, double init_x, double init_y);
  // One step to `readings`. The readings always become the previous ones; the pose moves
  // only for a plausible step.
  Step Update(const std::int32_t readings[4]);

  double theta() const { return theta_; }
  double x() const { return x_; }
  double y() const { return y_; }
  double vx() const { return vx_; }
  double vy() const { return vy_; }
  double wz() const { return wz_; }
  const std::int32_t* delta() const { return delta_; }
  const std::int32_t* zero() const { return zero_; }
  const std::int64_t* total() const { return total_; }

 private:
  MecGeometry geometry_;
  double period_;
  std::int32_t zero_[4] = {0, 0, 0, 0};
  std::int32_t previous_[4] = {0, 0, 0, 0};
  std::int32_t delta_[4] = {0, 0, 0, 0};
  std::int64_t total_[4] = {0, 0, 0, 0};
  double theta_ = 0.0, x_ = 0.0, y_ = 0.0, vx_ = 0.0, vy_ = 0.0, wz_ = 0.0;
};
