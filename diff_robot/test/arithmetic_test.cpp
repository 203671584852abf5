#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "diff_robot/axis_limiter.hpp"
#include "diff_robot/diff_odometry.hpp"
#include "diff_robot/start_checks.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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
        LimitCase{"within_bounds_unchanged", Make(true, true, true, -1, 1, -10, 10, -100, 100), 0.05, 0.0, 0.0, 0.1, 0.05},
        // Whatever the settings or the history, what comes out is a number.
        LimitCase{"nan_bound_gives_zero", Make(true, false, false, -0.5, kNaN, 0, 0, 0, 0), 0.3, 0, 0, 0.1, 0.0},
        LimitCase{"nan_history_gives_zero", Make(false, true, false, 0, 0, -1, 1, 0, 0), 0.3, kNaN, 0, 0.1, 0.0},
        LimitCase{"infinite_command_unlimited_gives_zero", Make(false, false, false, 0, 0, 0, 0, 0, 0), kInf, 0, 0,
                  0.1, 0.0}),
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

// Settings refused at start: the message names the parameter; sound ones give no message.
struct LimitsCase {
  const char* name;
  AxisLimiter limiter;
  const char* message;  // "" when the settings are sound
};

class Limits : public testing::TestWithParam<LimitsCase> {};

TEST_P(Limits, CheckNamesTheParameter) {
  const std::string message = CheckLimits(GetParam().limiter, "linear.x");
  if (*GetParam().message == '\0') EXPECT_EQ(message, "");
  else EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Limits,
    testing::Values(
        LimitsCase{"symmetric", Make(true, true, true, -1, 1, -2, 2, -5, 5), ""},
        LimitsCase{"one_sided_holding_zero", Make(true, true, false, 0, 1, -2, 0, 0, 0), ""},
        LimitsCase{"off_band_leaving_out_zero_is_unused", Make(false, false, false, 0.5, -0.5, 1, 2, 3, 4), ""},
        LimitsCase{"max_below_min", Make(true, false, false, 0.5, -0.5, 0, 0, 0, 0),
                   "linear.x.max_velocity (-0.5) is below linear.x.min_velocity (0.5)"},
        LimitsCase{"band_leaving_out_zero", Make(true, false, false, 0.1, 0.5, 0, 0, 0, 0),
                   "linear.x velocity limits [0.1, 0.5] leave out 0"},
        LimitsCase{"negative_acceleration_bound", Make(false, true, false, 0, 0, -2, -1, 0, 0),
                   "linear.x acceleration limits [-2, -1] leave out 0"},
        LimitsCase{"negative_jerk_bound", Make(false, false, true, 0, 0, 0, 0, 1, 5), "linear.x jerk limits"},
        LimitsCase{"nan_even_when_off", Make(false, false, false, -1, kNaN, 0, 0, 0, 0),
                   "linear.x.max_velocity must be a finite number"},
        LimitsCase{"infinite_acceleration", Make(false, true, false, 0, 0, -kInf, 1, 0, 0),
                   "linear.x.min_acceleration must be a finite number"}),
    [](const testing::TestParamInfo<LimitsCase>& info) { return std::string(info.param.name); });

TEST(DiffOdometry, AStepThatIsNoNumberLeavesThePose) {
  DiffOdometry odom(Geometry());
  odom.Start(0, 0, 4096, 0, 0, 0);
  ASSERT_TRUE(odom.Update(40960, 40960, 300, 300));
  EXPECT_FALSE(odom.Update(81920, 81920, kNaN, 300));
  EXPECT_NEAR(odom.x(), 2 * M_PI * 0.1, 1e-12);
  EXPECT_FALSE(std::isnan(odom.linear()));
  // Counts beyond what a wheel turn can hold in 32 bits never become a pose either.
  DiffOdometry huge(DiffGeometry{0.1, 0.1, 0.5, 1048576.0});
  huge.Start(0, 0, 4096, 0, 0, 0);
  EXPECT_FALSE(huge.Update(1, 1, 0, 0));
  EXPECT_EQ(huge.x(), 0.0);
}

TEST(DiffGeometryCheck, RefusesWhatSaturatesOrOverflows) {
  const double int32 = 2147483647.0;
  EXPECT_EQ(CheckDiffGeometry(Geometry(), 4096, int32), "");
  EXPECT_EQ(CheckDiffGeometry(Geometry(), 4096, 32767.0), "");  // AMPS's 16-bit set-point
  const struct {
    DiffGeometry geometry;
    std::uint32_t counts;
    double max_rpm;
    const char* message;
  } refused[] = {
      {{0.1, 0.1, 0.5, 1048576.0}, 4096, int32, "counts per wheel turn"},  // 2^32 counts
      {{0.1, 0.1, 0.5, 1e308}, 4096, int32, "counts per wheel turn"},
      {{0.1, 0.1, 0.5, 1e-6}, 4096, int32, "counts per wheel turn"},       // under one count
      {{1e-300, 1e-300, 0.5, 10.0}, 4096, int32, "rpm at the motor for 0.1 m/s"},
      {{0.1, 0.1, 1e12, 10.0}, 4096, int32, "rpm at the motor"},           // 0.1 rad/s on the spot
      {{0.01, 0.01, 0.5, 1000.0}, 4096, 32767.0, "rpm at the motor"},       // fine for ZL, not for AMPS
  };
  for (const auto& c : refused) {
    const std::string message = CheckDiffGeometry(c.geometry, c.counts, c.max_rpm);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.geometry.gear_ratio << ": " << message;
  }
}

TEST(StartChecks, RatesMustGiveAPeriodThatFits) {
  EXPECT_EQ(CheckRate("control_frequency", 100.0, 65535), "");
  EXPECT_EQ(CheckRate("control_frequency", 1000.0, 65535), "");
  EXPECT_EQ(CheckRate("odom_publish_rate", 3.92, 255), "");  // 255 ms
  for (double hz : {0.0, -5.0, 1e-30, 1001.0, 3.9, kNaN, kInf}) {
    const std::string message = CheckRate("odom_publish_rate", hz, 255, "one byte");
    EXPECT_NE(message.find("odom_publish_rate must give a period from 1 to 255 ms"), std::string::npos) << hz;
    EXPECT_NE(message.find(": one byte"), std::string::npos) << hz;
  }
}

TEST(StartChecks, OneLineKeepsTheTextAndDropsThePointer) {
  EXPECT_EQ(OneLine("Invalid topic name: topic name must not contain spaces:\n  'bad topic'\n      ^\n"),
            "Invalid topic name: topic name must not contain spaces: 'bad topic'");
  EXPECT_EQ(OneLine("plain"), "plain");
}

}  // namespace
