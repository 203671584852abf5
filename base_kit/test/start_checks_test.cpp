// The start-up checks, the stale-command rule and the covariance fill both bases share.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "base_kit/command_watchdog.hpp"
#include "base_kit/covariance.hpp"
#include "base_kit/start_checks.hpp"
#include "test_kit/case_name.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One check applied to one value: what it must say ("" for a value it accepts).
struct CheckCase {
  const char* name;
  std::function<std::string()> check;
  const char* message;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class Checks : public testing::TestWithParam<CheckCase> {};

TEST_P(Checks, NameTheParameterOrAccept) {
  const std::string message = GetParam().check();
  if (*GetParam().message == '\0') {
    EXPECT_EQ(message, "");
    EXPECT_NO_THROW(Require(message));
  } else {
    EXPECT_EQ(message, GetParam().message);
    try {
      Require(message);
      ADD_FAILURE() << "Require accepted: " << message;
    } catch (const BadParameter& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

const std::vector<double> kSix{1, 2, 3, 4, 5, 6};
const std::vector<double> kSeven{1, 2, 3, 4, 5, 6, 7};
const std::vector<double> kFive{1, 2, 3, 4, 5};

INSTANTIATE_TEST_SUITE_P(
    Table, Checks,
    testing::Values(CheckCase{"positive", [] { return CheckPositive("gear_ratio", 0.5); }, ""},
                    CheckCase{"zero_is_not_positive", [] { return CheckPositive("gear_ratio", 0.0); },
                              "gear_ratio must be a positive number"},
                    CheckCase{"nan_is_not_positive", [] { return CheckPositive("wheel_radius", kNaN); },
                              "wheel_radius must be a positive number"},
                    CheckCase{"infinity_is_not_positive", [] { return CheckPositive("wheel_radius", kInf); },
                              "wheel_radius must be a positive number"},
                    CheckCase{"timeout_zero", [] { return CheckTimeout("cmd_vel_timeout", 0.0); }, ""},
                    CheckCase{"timeout_negative", [] { return CheckTimeout("cmd_vel_timeout", -0.1); },
                              "cmd_vel_timeout must be a number of seconds, 0 or more"},
                    CheckCase{"timeout_infinite", [] { return CheckTimeout("cmd_vel_timeout", kInf); },
                              "cmd_vel_timeout must be a number of seconds, 0 or more"},
                    CheckCase{"timeout_nan", [] { return CheckTimeout("cmd_vel_timeout", kNaN); },
                              "cmd_vel_timeout must be a number of seconds, 0 or more"},
                    CheckCase{"diagonal_six", [] { return CheckDiagonal("pose_covariance_diagonal", kSix, false); },
                              ""},
                    CheckCase{"diagonal_five", [] { return CheckDiagonal("pose_covariance_diagonal", kFive, true); },
                              "pose_covariance_diagonal needs six values"},
                    CheckCase{"diagonal_seven_where_extra_is_ignored",
                              [] { return CheckDiagonal("twist_covariance_diagonal", kSeven, true); }, ""},
                    CheckCase{"diagonal_seven_where_six_are_exact",
                              [] { return CheckDiagonal("twist_covariance_diagonal", kSeven, false); },
                              "twist_covariance_diagonal needs six values"},
                    CheckCase{"node_id_lowest", [] { return CheckNodeId("left_wheel_id", 1); }, ""},
                    CheckCase{"node_id_highest", [] { return CheckNodeId("left_wheel_id", 127); }, ""},
                    CheckCase{"node_id_zero", [] { return CheckNodeId("left_wheel_id", 0); },
                              "left_wheel_id must be a CANopen node id from 1 to 127, not 0"},
                    CheckCase{"node_id_zero_where_allowed", [] { return CheckNodeId("left_wheel_id", 0, 0); }, ""},
                    CheckCase{"node_id_128", [] { return CheckNodeId("right_rear_wheel_id", 128); },
                              "right_rear_wheel_id must be a CANopen node id from 1 to 127, not 128"},
                    CheckCase{"node_id_beyond_32_bits", [] { return CheckNodeId("left_wheel_id", 4294967297LL); },
                              "left_wheel_id must be a CANopen node id from 1 to 127, not 4294967297"},
                    CheckCase{"frame_buffer_one", [] { return CheckFrameBuffer(1); }, ""},
                    CheckCase{"frame_buffer_16_bits", [] { return CheckFrameBuffer(65535); }, ""},
                    CheckCase{"frame_buffer_zero", [] { return CheckFrameBuffer(0); },
                              "max_can_frame_buffer_size must be from 1 to 65535 frames, not 0"},
                    CheckCase{"frame_buffer_beyond_16_bits", [] { return CheckFrameBuffer(65536); },
                              "max_can_frame_buffer_size must be from 1 to 65535 frames, not 65536"}),
    axlebus_test::CaseName());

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

TEST(CommandWatchdog, OnlyAFreshCommandWithMotionEnabledMoves) {
  const struct {
    double age, timeout;
    bool enabled, moves;
  } cases[] = {
      {0.1, 0.5, true, true},   {0.5, 0.5, true, true},  // as old as the time-out: still fresh
      {0.51, 0.5, true, false}, {0.0, 0.5, false, false},
      {0.0, 0.0, true, true},   {1e9, 0.5, true, false},  // no command since start: the stamp is the clock's zero
  };
  for (const auto& c : cases)
    EXPECT_EQ(CommandMayMove(c.age, c.timeout, c.enabled), c.moves)
        << "age " << c.age << " s, time-out " << c.timeout << " s, enabled " << c.enabled;
}

TEST(Covariance, DiagonalFromTheFirstSixValuesEverythingElseZero) {
  std::array<double, 36> matrix;
  matrix.fill(9.0);  // what a reused message held before
  FillCovariance(matrix, kSeven);
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 6; ++col)
      EXPECT_EQ(matrix[row * 6 + col], row == col ? kSeven[row] : 0.0) << row << "," << col;
}

}  // namespace
