#include <gtest/gtest.h>

#include <cmath>

#include "diff_robot/axis_limiter.hpp"
#include "diff_robot/diff_odometry.hpp"

namespace {

struct LimitCase {
  const char* name;
  AxisLimiter limiter;
  double v, v_prev, v_prev2, dt, expected;
};

AxisLimiter Make(bool vel, bool acc, bool jerk, double vmin, double vmax, double amin, double amax, double jmin,
                 double jmax) {
  AxisLimiter l;
  l.has_velocity_limits = vel, l.has_acceleration_limits = acc, l.has_jerk_limits = jerk;
  l.min_velocity = vmin, l.max_velocity = vmax, l.min_acceleration = amin, l.max_acceleration = amax;
  l.min_jerk = jmin, l.max_jerk = jmax;
  return l;
}

class Limiter : public testing::TestWithParam<LimitCase> {};

TEST_P(Limiter, Cases) {
  const LimitCase& c = GetParam();
  double v = c.v;
  c.limiter.Limit(v, c.v_prev, c.v_prev2, c.dt);
  EXPECT_NEAR(v, c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Limiter,
    testing::Values(
        LimitCase{"no_flags", Make(false, false, false, 0, 0, 0, 0, 0, 0), 3.0, 1.0, 0.0, 7.0, 3.0},
        LimitCase{"acceleration_dt_zero", Make(false, true, false, 0, 0, -0.5, 0.5, 0, 0), 1.0, 0.2, 0.0, 0.0, 0.2},
        LimitCase{"acceleration_step", Make(false, true, false, 0, 0, -0.5, 0.5, 0, 0), 1.0, 0.0, 0.0, 0.01, 0.005},
        LimitCase{"acceleration_down", Make(false, true, false, 0, 0, -0.5, 0.5, 0, 0), -1.0, 0.0, 0.0, 0.01, -0.005},
        LimitCase{"jerk", Make(false, false, true, 0, 0, 0, 0, -5, 5), 1.0, 0.0, 0.0, 0.1, 0.1},
        LimitCase{"velocity_after_acceleration", Make(true, true, false, -0.5, 0.5, -8, 8, 0, 0), 1.0, 0.0, 0.0, 0.1, 0.5},
        LimitCase{"inverted_band_gives_max", Make(true, false, false, 0.9, 0.3, 0, 0, 0, 0), -2.0, 0, 0, 0.1, 0.3},
        LimitCase{"within_bounds_unchanged", Make(true, true, true, -1, 1, -10, 10, -100, 100), 0.05, 0.0, 0.0, 0.1, 0.05}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

DiffGeometry Geometry() { return DiffGeometry{0.1, 0.1, 0.5, 10.0}; }

TEST(DiffOdometry, StartsAtTheInitialPose) {
  DiffOdometry odom(Geometry());
  odom.Start(1234, -99, 4096, 0.5, 1.0, -2.0);
  odom.Update(1234, -99, 0, 0);
  EXPECT_DOUBLE_EQ(odom.heading(), 0.5);
  EXPECT_DOUBLE_EQ(odom.x(), 1.0);
  EXPECT_DOUBLE_EQ(odom.y(), -2.0);
  EXPECT_EQ(odom.pulses_per_wheel_rev(), 40960u);
}

TEST(DiffOdometry, StraightTurnAndWrap) {
  DiffOdometry straight(Geometry());
  straight.Start(0, 0, 4096, 0, 0, 0);
  straight.Update(40960, 40960, 300, 300);
  EXPECT_NEAR(straight.x(), 2 * M_PI * 0.1, 1e-12);
  EXPECT_NEAR(straight.heading(), 0, 1e-12);
  EXPECT_NEAR(straight.linear(), M_PI * 0.1, 1e-12);
  EXPECT_NEAR(straight.angular(), 0, 1e-12);

  DiffOdometry turn(Geometry());
  turn.Start(0, 0, 4096, 0, 0, 0);
  turn.Update(0, 40960, 0, 0);
  const double heading = 2 * M_PI * 0.1 / 0.5;
  EXPECT_NEAR(turn.heading(), heading, 1e-12);
  EXPECT_NEAR(std::hypot(turn.x(), turn.y()), M_PI * 0.1, 1e-12);  // half a circumference
  EXPECT_NEAR(std::atan2(turn.y(), turn.x()), heading, 1e-12);     // along the new heading

  DiffOdometry wrap(Geometry());
  wrap.Start(2147483647, 0, 4096, 0, 0, 0);
  wrap.Update(static_cast<std::int32_t>(0x80000000u), 0, 0, 0);
  EXPECT_NEAR(wrap.x(), M_PI * 0.1 / 40960, 1e-12);  // one pulse forward
}

TEST(DiffOdometry, PulsesPerWheelRevolutionTruncate) {
  for (auto [ratio, pulses] : {std::pair{2.5, 10240u}, std::pair{0.3, 1228u}}) {
    DiffOdometry odom(DiffGeometry{0.1, 0.1, 0.5, ratio});
    odom.Start(0, 0, 4096, 0, 0, 0);
    EXPECT_EQ(odom.pulses_per_wheel_rev(), pulses);
  }
}

}  // namespace
