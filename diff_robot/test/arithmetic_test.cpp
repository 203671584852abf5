#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "diff_robot/diff_make.hpp"
#include "diff_robot/diff_odometry.hpp"
#include "test_kit/case_name.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
      {{0.1, 0.1, 0.5, 1e-6}, 4096, int32, "counts per wheel turn"},  // under one count
      {{1e-300, 1e-300, 0.5, 10.0}, 4096, int32, "rpm at the motor for 0.1 m/s"},
      {{0.1, 0.1, 1e12, 10.0}, 4096, int32, "rpm at the motor"},       // 0.1 rad/s on the spot
      {{0.01, 0.01, 0.5, 1000.0}, 4096, 32767.0, "rpm at the motor"},  // fine for ZL, not for AMPS
  };
  for (const auto& c : refused) {
    const std::string message = CheckDiffGeometry(c.geometry, c.counts, c.max_rpm);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.geometry.gear_ratio << ": " << message;
  }
}

// Motor speeds to each make's set-points: the mirrored left motor, TT's tenths of an rpm on
// drives of their own, truncation toward zero, the 32-bit range, and no number as 0.
struct SetpointCase {
  const char* name;
  const char* make;
  bool same_node;
  double rpm_left, rpm_right;
  int left, right;
};

void PrintTo(const SetpointCase& c, std::ostream* out) {
  *out << c.make << (c.same_node ? " (one drive)" : "") << " rpm " << c.rpm_left << ", " << c.rpm_right;
}

class Setpoints : public testing::TestWithParam<SetpointCase> {};

TEST_P(Setpoints, Table) {
  const SetpointCase& c = GetParam();
  const DiffMake* make = FindDiffMake(c.make);
  ASSERT_NE(make, nullptr) << c.make;
  const WheelSetpoints s = DiffWheelSetpoints(*make, c.same_node, c.rpm_left, c.rpm_right);
  EXPECT_EQ(s.left, c.left);
  EXPECT_EQ(s.right, c.right);
}

INSTANTIATE_TEST_SUITE_P(
    Makes, Setpoints,
    testing::Values(SetpointCase{"zl_forward_left_mirrored", "zhongling", false, 300.9, 300.9, -300, 300},
                    SetpointCase{"zl_turn_on_the_spot", "zhongling", false, -120.5, 120.5, 120, 120},
                    SetpointCase{"amps_like_zl", "amps", false, 42.7, -42.7, -42, -42},
                    SetpointCase{"tt_tenths_of_an_rpm", "tiantai", false, 12.34, -12.34, -123, -123},
                    SetpointCase{"tt_beyond_32_bits_holds_the_limit", "tiantai", false, 3e8, -3e8, INT_MIN, INT_MIN},
                    SetpointCase{"hls_one_drive_unscaled", "helishi", true, 55.9, 55.9, -55, 55},
                    SetpointCase{"tt_one_drive_unscaled", "tiantai", true, 12.34, 12.34, -12, 12},
                    SetpointCase{"zl_beyond_32_bits", "zhongling", false, -1e300, 1e300, INT_MAX, INT_MAX},
                    SetpointCase{"no_number_stands_still", "zhongling", false, kNaN, kNaN, 0, 0},
                    SetpointCase{"below_one_rpm_is_zero", "zhongling", false, 0.99, -0.99, 0, 0}),
    axlebus_test::CaseName());

TEST(DiffMakes, EveryDriverTypeAndNoOther) {
  for (const char* name : {"zhongling", "tiantai", "helishi", "amps"}) {
    const DiffMake* make = FindDiffMake(name);
    ASSERT_NE(make, nullptr) << name;
    EXPECT_EQ(std::string(make->name), name);
    EXPECT_NE(std::string(DiffMakeNames()).find(name), std::string::npos) << name;
  }
  for (const char* name : {"", "kinco", "Zhongling", "zhongling "}) EXPECT_EQ(FindDiffMake(name), nullptr) << name;
}

}  // namespace
