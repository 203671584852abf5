// Mecanum kinematics, planar limiting, odometry and wheel layouts: plain arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "mec_robot/mec_odometry.hpp"
#include "mec_robot/mecanum_kinematics.hpp"
#include "mec_robot/wheel_layout.hpp"

namespace {

MecGeometry Base() {  // W 0.4, A 0.3, r 0.05, g 20, E 1024
  MecGeometry g;
  g.wheel_separation = 0.4;
  g.axle_separation = 0.3;
  g.wheel_radius = 0.05;
  g.gear_ratio = 20;
  g.encoder_resolution = 1024;
  return g;
}

const double kC = 20 * 60 / (2 * M_PI * 0.05);  // rpm at the motor per m/s at the wheel

TEST(MecanumWheelRpm, Table) {
  struct Case {
    double vx, vy, wz;
    WheelValues want;  // lf, rf, lr, rr
  };
  const double k = 0.5 * (0.4 + 0.3) / 2;  // wz 0.5
  const Case cases[] = {
      {0.5, 0, 0, {1909.859, 1909.859, 1909.859, 1909.859}},
      {0, 0.2, 0, {-0.2 * kC, 0.2 * kC, 0.2 * kC, -0.2 * kC}},
      {0, 0, 0.5, {-k * kC, k * kC, -k * kC, k * kC}},
      {0.1, 0.2, 0.5, {(0.1 - 0.2 - k) * kC, (0.1 + 0.2 + k) * kC, (0.1 + 0.2 - k) * kC, (0.1 - 0.2 + k) * kC}},
      {0, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const WheelValues got = MecanumWheelRpm(Base(), c.vx, c.vy, c.wz);
    SCOPED_TRACE(testing::Message() << "vx " << c.vx << " vy " << c.vy << " wz " << c.wz);
    EXPECT_NEAR(got.lf, c.want.lf, 1e-3);
    EXPECT_NEAR(got.rf, c.want.rf, 1e-3);
    EXPECT_NEAR(got.lr, c.want.lr, 1e-3);
    EXPECT_NEAR(got.rr, c.want.rr, 1e-3);
  }
}

TEST(LimitPlanarVelocity, ScalesWholeVectors) {
  struct Case {
    const char* what;
    bool velocity, acceleration, jerk;
    PlanarVelocity v, prev, prev2;
    double dt;
    PlanarVelocity want;
  };
  const double r = std::sqrt(0.5);  // a unit vector's components at 45°
  const Case cases[] = {
      {"no limits", false, false, false, {3, -4}, {0, 0}, {0, 0}, 0.01, {3, -4}},
      {"speed keeps direction", true, false, false, {0.4, 0.4}, {0, 0}, {0, 0}, 0.01, {0.5 * r, 0.5 * r}},
      {"speed within bound", true, false, false, {0.3, -0.3}, {0, 0}, {0, 0}, 0.01, {0.3, -0.3}},
      // max acceleration 1 m/s² over 0.1 s: a step of length 0.1 towards the command
      {"acceleration", false, true, false, {1, 1}, {0, 0}, {0, 0}, 0.1, {0.1 * r, 0.1 * r}},
      {"acceleration from motion", false, true, false, {0.2, 0.5}, {0.2, 0.0}, {0.2, 0.0}, 0.1, {0.2, 0.1}},
      // max jerk 5: second difference at most 2·dt²·5 = 0.1
      {"jerk", false, false, true, {1, 0}, {0, 0}, {0, 0}, 0.1, {0.1, 0}},
      {"jerk keeps the trend", false, false, true, {0.3, 0}, {0.2, 0}, {0.1, 0}, 0.1, {0.3, 0}},
      {"zero command stays zero", true, true, true, {0, 0}, {0, 0}, {0, 0}, 0.01, {0, 0}},
  };
  for (const Case& c : cases) {
    AxisLimiter limits;
    limits.has_velocity_limits = c.velocity;
    limits.max_velocity = 0.5;
    limits.min_velocity = 10;  // the minimums play no part in the planar limit
    limits.has_acceleration_limits = c.acceleration;
    limits.max_acceleration = 1.0;
    limits.min_acceleration = 10;
    limits.has_jerk_limits = c.jerk;
    limits.max_jerk = 5;
    limits.min_jerk = 10;
    PlanarVelocity v = c.v;
    LimitPlanarVelocity(limits, v, c.prev, c.prev2, c.dt);
    EXPECT_NEAR(v.x, c.want.x, 1e-9) << c.what;
    EXPECT_NEAR(v.y, c.want.y, 1e-9) << c.what;
  }
}

struct Counts {
  std::int32_t lf, rf, lr, rr;
};

// One odometry step from `start` by `step` counts per wheel, at 100 Hz.
MecOdometry StepFrom(Counts start, Counts step, double theta0 = 0.0) {
  MecOdometry odometry(Base(), 0.01);
  const std::int32_t zero[4] = {start.lf, start.rf, start.lr, start.rr};
  odometry.Start(zero, theta0, 1.0, 2.0);
  const std::int32_t next[4] = {
      static_cast<std::int32_t>(static_cast<std::uint32_t>(start.lf) + static_cast<std::uint32_t>(step.lf)),
      static_cast<std::int32_t>(static_cast<std::uint32_t>(start.rf) + static_cast<std::uint32_t>(step.rf)),
      static_cast<std::int32_t>(static_cast<std::uint32_t>(start.lr) + static_cast<std::uint32_t>(step.lr)),
      static_cast<std::int32_t>(static_cast<std::uint32_t>(start.rr) + static_cast<std::uint32_t>(step.rr))};
  odometry.Update(next);
  return odometry;
}

TEST(MecOdometry, VelocitiesAndPoseOfOneStep) {
  const double m = 2 * M_PI * 0.05 / 20 / 1024;  // metres per count
  struct Case {
    const char* what;
    Counts start, step;
    double vx, vy, wz;
  };
  const Case cases[] = {
      {"forward", {0, 0, 0, 0}, {100, 100, 100, 100}, 100 * m / 0.01, 0, 0},
      {"sideways left", {5, 6, 7, 8}, {-100, 100, 100, -100}, 0, 100 * m / 0.01, 0},
      {"turn left", {0, 0, 0, 0}, {-100, 100, -100, 100}, 0, 0, 100 * m * 2 / 0.7 / 0.01},
      {"counters wrap", {INT32_MAX - 50, INT32_MIN + 10, 0, -5}, {100, 100, 100, 100}, 100 * m / 0.01, 0, 0},
  };
  for (const Case& c : cases) {
    const MecOdometry o = StepFrom(c.start, c.step);
    EXPECT_NEAR(o.vx(), c.vx, 1e-9) << c.what;
    EXPECT_NEAR(o.vy(), c.vy, 1e-9) << c.what;
    EXPECT_NEAR(o.wz(), c.wz, 1e-9) << c.what;
    EXPECT_NEAR(o.x(), 1.0 + c.vx * 0.01, 1e-9) << c.what;  // heading 0 before the step
    EXPECT_NEAR(o.y(), 2.0 + c.vy * 0.01, 1e-9) << c.what;
    EXPECT_NEAR(o.theta(), c.wz * 0.01, 1e-9) << c.what;
    EXPECT_EQ(o.delta()[0], c.step.lf) << c.what;
  }
}

TEST(MecOdometry, IntegratesAlongTheHeadingBeforeTheStep) {
  // Facing +y: forward motion moves y, sideways-left motion moves -x.
  const MecOdometry forward = StepFrom({0, 0, 0, 0}, {100, 100, 100, 100}, M_PI / 2);
  EXPECT_NEAR(forward.x(), 1.0, 1e-9);
  EXPECT_NEAR(forward.y(), 2.0 + 0.15340 * 0.01, 1e-7);
  const MecOdometry left = StepFrom({0, 0, 0, 0}, {-100, 100, 100, -100}, M_PI / 2);
  EXPECT_LT(left.x(), 1.0 - 1e-4);
  EXPECT_NEAR(left.y(), 2.0, 1e-9);
}

TEST(MecOdometry, WrapsTheHeadingOnce) {
  // A left turn of 0.1 rad: s = 0.1 × (A + W) / 2 on each wheel, right wheels forward.
  const double m = 2 * M_PI * 0.05 / 20 / 1024;
  const auto n = static_cast<std::int32_t>(std::lround(0.1 * 0.7 / 2 / m));
  const MecOdometry left = StepFrom({0, 0, 0, 0}, {-n, n, -n, n}, 3.1);
  EXPECT_NEAR(left.theta(), 3.2 - 2 * M_PI, 1e-4);  // about −3.083
  const MecOdometry right = StepFrom({0, 0, 0, 0}, {n, -n, n, -n}, -3.1);
  EXPECT_NEAR(right.theta(), -3.2 + 2 * M_PI, 1e-4);
}

TEST(MecOdometry, DropsAnImplausibleStepButKeepsItsReadings) {
  const double m = 2 * M_PI * 0.05 / 20 / 1024;
  const auto n = static_cast<std::int32_t>(2.5 * 0.01 / m);  // 2.5 m/s sideways
  MecOdometry odometry(Base(), 0.01);
  const std::int32_t zero[4] = {0, 0, 0, 0};
  odometry.Start(zero, 0.5, 1.0, 2.0);
  const std::int32_t jump[4] = {-n, n, n, -n};
  EXPECT_EQ(odometry.Update(jump), MecOdometry::Step::kTooFast);
  EXPECT_NEAR(odometry.vy(), n * m / 0.01, 1e-9);  // about 2.5
  EXPECT_GT(odometry.vy(), 2.0);
  EXPECT_EQ(odometry.x(), 1.0);
  EXPECT_EQ(odometry.y(), 2.0);
  EXPECT_EQ(odometry.theta(), 0.5);
  // The next step counts from the jump's readings.
  const std::int32_t after[4] = {-n + 100, n + 100, n + 100, -n + 100};
  EXPECT_EQ(odometry.Update(after), MecOdometry::Step::kIntegrated);
  EXPECT_NEAR(odometry.vx(), 0.15340, 1e-5);
  EXPECT_EQ(odometry.total()[1], static_cast<std::int64_t>(n) + 100);
}

TEST(ClassifyWheels, Table) {
  struct Case {
    std::uint16_t lf, rf, lr, rr;
    bool valid;
    int driver_num, each_motor_num, group;
  };
  const Case cases[] = {
      {1, 2, 3, 4, true, 4, 1, 0},  {7, 7, 7, 7, true, 1, 4, 0},  {1, 1, 3, 3, true, 2, 2, 0},
      {1, 2, 1, 2, true, 2, 2, 1},  {1, 2, 2, 1, true, 2, 2, 2},  {1, 1, 2, 3, false, 0, 0, 0},
      {1, 2, 3, 1, false, 0, 0, 0}, {1, 1, 1, 2, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const WheelLayout l = ClassifyWheels(c.lf, c.rf, c.lr, c.rr);
    SCOPED_TRACE(testing::Message() << c.lf << "," << c.rf << "," << c.lr << "," << c.rr);
    ASSERT_EQ(l.valid, c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(l.driver_num, c.driver_num);
    EXPECT_EQ(l.each_motor_num, c.each_motor_num);
    if (c.each_motor_num == 2) {
      EXPECT_EQ(l.group, c.group);
    }
  }
}

}  // namespace
