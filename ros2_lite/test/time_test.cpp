// Time, Duration and Clock hold rclcpp's rules: clock types, the errors for mixing them, and
// the range checks. Code that passes here must not throw on a robot with the real rclcpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "rclcpp/rclcpp.hpp"

using namespace std::chrono_literals;

namespace {

template <typename E>
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ClockTypes, AsRclcppGivesThem) {
  const char* argv[] = {"test"};
  rclcpp::init(1, argv);
  auto node = std::make_shared<rclcpp::Node>("clocks");
  EXPECT_EQ(node->now().get_clock_type(), RCL_ROS_TIME);
  EXPECT_EQ(node->get_clock()->now().get_clock_type(), RCL_ROS_TIME);
  rclcpp::shutdown();

  EXPECT_EQ(rclcpp::Time().get_clock_type(), RCL_SYSTEM_TIME);
  EXPECT_EQ(rclcpp::Time(5, 0).get_clock_type(), RCL_SYSTEM_TIME);
  EXPECT_EQ(rclcpp::Clock().now().get_clock_type(), RCL_SYSTEM_TIME);
  EXPECT_EQ(rclcpp::Clock(RCL_STEADY_TIME).now().get_clock_type(), RCL_STEADY_TIME);
  builtin_interfaces::msg::Time stamp;
  stamp.sec = 12;
  EXPECT_EQ(rclcpp::Time(stamp).get_clock_type(), RCL_ROS_TIME);  // a message's stamp is ROS time
  rclcpp::Time assigned(0, 0, RCL_STEADY_TIME);
  assigned = stamp;
  EXPECT_EQ(assigned.get_clock_type(), RCL_ROS_TIME);
  // The clock type travels through arithmetic.
  EXPECT_EQ((rclcpp::Time(0, 0, RCL_ROS_TIME) + rclcpp::Duration(1s)).get_clock_type(), RCL_ROS_TIME);
  EXPECT_EQ((rclcpp::Duration(1s) + rclcpp::Time(9, 0, RCL_STEADY_TIME)).get_clock_type(), RCL_STEADY_TIME);
}

// The error a base's first control cycle met when its command stamp was a default Time.
TEST(ClockTypes, MixingThemThrowsAsRclcppDoes) {
  const rclcpp::Time ros(10, 0, RCL_ROS_TIME), system(10, 0, RCL_SYSTEM_TIME);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { (void)(ros - system); }),
            "can't subtract times with different time sources [1 != 2]");
  const std::function<bool()> comparisons[] = {[&] { return ros == system; }, [&] { return ros != system; },
                                               [&] { return ros < system; },  [&] { return ros <= system; },
                                               [&] { return ros > system; },  [&] { return ros >= system; }};
  for (const auto& compare : comparisons)
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { compare(); }), "can't compare times with different time sources");
  // The same clock: plain arithmetic.
  EXPECT_EQ((rclcpp::Time(12, 5, RCL_ROS_TIME) - ros).nanoseconds(), 2000000005);
  EXPECT_TRUE(ros < rclcpp::Time(11, 0, RCL_ROS_TIME));
}

TEST(TimeRange, ChecksAsRclcppDoes) {
  EXPECT_EQ(ErrorOf<std::runtime_error>([] { rclcpp::Time(-1, 0); }),
            "cannot store a negative time point in rclcpp::Time");
  builtin_interfaces::msg::Time before_epoch;
  before_epoch.sec = -3;
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { rclcpp::Time{before_epoch}; }),
            "cannot store a negative time point in rclcpp::Time");
  const rclcpp::Time last(std::numeric_limits<std::int64_t>::max(), RCL_ROS_TIME);
  EXPECT_EQ(ErrorOf<std::overflow_error>([&] { (void)(last + rclcpp::Duration(1ns)); }),
            "addition leads to int64_t overflow");
  const rclcpp::Time first(std::numeric_limits<std::int64_t>::min(), RCL_ROS_TIME);
  EXPECT_EQ(ErrorOf<std::underflow_error>([&] { (void)(first - rclcpp::Duration(1ns)); }),
            "time subtraction leads to int64_t underflow");
  EXPECT_EQ(ErrorOf<std::overflow_error>([&] { (void)(last - first); }), "time subtraction leads to int64_t overflow");
  EXPECT_EQ(ErrorOf<std::overflow_error>([] {
              (void)(rclcpp::Duration::max() + rclcpp::Duration::max() + rclcpp::Duration::max() +
                     rclcpp::Duration::max() + rclcpp::Duration::max());
            }),
            "addition leads to int64_t overflow");
  EXPECT_EQ(ErrorOf<std::runtime_error>([] { (void)(rclcpp::Duration(1s) * std::nan("")); }),
            "abnormal scale in rclcpp::Duration");
}

TEST(TimeMessages, SplitIntoSecondsAndNanoseconds) {
  // A time before the epoch (possible through arithmetic) keeps nanosec within [0, 1e9).
  const builtin_interfaces::msg::Time t = rclcpp::Time(std::int64_t{-1500000000}, RCL_ROS_TIME);
  EXPECT_EQ(t.sec, -2);
  EXPECT_EQ(t.nanosec, 500000000u);
  const builtin_interfaces::msg::Duration d = rclcpp::Duration::from_seconds(-0.25);
  EXPECT_EQ(d.sec, -1);
  EXPECT_EQ(d.nanosec, 750000000u);
  // A duration beyond the message's range saturates, as in rclcpp.
  const builtin_interfaces::msg::Duration huge =
      rclcpp::Duration::from_nanoseconds(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(huge.sec, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(huge.nanosec, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(rclcpp::Duration(huge).nanoseconds(), 2147483647LL * 1000000000 + 4294967295LL);
}

TEST(TimerPeriods, NegativeOnesAreRefused) {
  const char* argv[] = {"test"};
  rclcpp::init(1, argv);
  auto node = std::make_shared<rclcpp::Node>("timer_periods");
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { node->create_wall_timer(-1ms, [] {}); }),
            "timer period cannot be negative");
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { node->create_wall_timer(std::chrono::hours::max(), [] {}); }),
            "timer period must be less than std::chrono::nanoseconds::max()");
  EXPECT_NE(node->create_wall_timer(0ms, [] {}), nullptr);  // zero is allowed: it fires at every turn
  rclcpp::shutdown();
}

}  // namespace
