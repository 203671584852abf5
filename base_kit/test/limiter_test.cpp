// The limiter: one axis through velocity, acceleration and jerk limits, and the start-up
// check of its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "base_kit/axis_limiter.hpp"
#include "test_kit/case_name.h"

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

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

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
        LimitCase{"velocity_after_acceleration", Make(true, true, false, -0.5, 0.5, -8, 8, 0, 0), 1.0, 0.0, 0.0, 0.1,
                  0.5},
        LimitCase{"inverted_band_gives_max", Make(true, false, false, 0.9, 0.3, 0, 0, 0, 0), -2.0, 0, 0, 0.1, 0.3},
        LimitCase{"within_bounds_unchanged", Make(true, true, true, -1, 1, -10, 10, -100, 100), 0.05, 0.0, 0.0, 0.1,
                  0.05},
        // Whatever the settings or the history, what comes out is a number.
        LimitCase{"nan_bound_gives_zero", Make(true, false, false, -0.5, kNaN, 0, 0, 0, 0), 0.3, 0, 0, 0.1, 0.0},
        LimitCase{"nan_history_gives_zero", Make(false, true, false, 0, 0, -1, 1, 0, 0), 0.3, kNaN, 0, 0.1, 0.0},
        LimitCase{"infinite_command_unlimited_gives_zero", Make(false, false, false, 0, 0, 0, 0, 0, 0), kInf, 0, 0, 0.1,
                  0.0}),
    axlebus_test::CaseName());

// Settings refused at start: the message names the parameter; sound ones give no message.
struct LimitsCase {
  const char* name;
  AxisLimiter limiter;
  const char* message;  // "" when the settings are sound
};

void PrintTo(const LimitsCase& c, std::ostream* out) { *out << c.name; }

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
    axlebus_test::CaseName());

}  // namespace
