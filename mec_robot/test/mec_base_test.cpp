// mec_base end to end: four simulated Kinco drives (nodes 1 to 4) and the base with the
// shipped parameter file, each process bounded in time and killed by process id.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <regex>
#include <thread>

#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"
#include "test_kit/child_process.h"
#include "test_kit/kernel_can.h"
#include "test_kit/refused_start.h"
#include "test_kit/ros_tool.h"
#include "test_kit/sim_process.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;
using axlebus_test::RunToEnd;
using axlebus_test::SimProcess;

namespace {

// The shipped file: W 0.4, A 0.3, r 0.05, g 20.
constexpr double kRadius = 0.05, kGear = 20, kHalfBase = (0.4 + 0.3) / 2;
const double kRpmPerMps = kGear * 60 / (2 * M_PI * kRadius);
const double kMetresPerRev = 2 * M_PI * kRadius / kGear;

// With `file`, the shipped parameter file; a -p on the command line beats its values, as in ROS 2.
std::unique_ptr<ChildProcess> StartBase(SimProcess& sim, std::vector<std::string> extra = {}, bool file = true) {
  std::vector<std::string> argv{BinPath("mec_base"), "--ros-args"};
  if (file) argv.insert(argv.end(), {"--params-file", std::string(MEC_CONFIG_DIR) + "/mecanum.yaml"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return std::make_unique<ChildProcess>(argv, sim.Env());
}

struct Wheels {
  double lf, rf, lr, rr;
};

// Motor speeds (rpm) on the wire, nodes 1 to 4.
Wheels WireRpm(SimProcess& sim) { return {sim.Truth(1).rpm, sim.Truth(2).rpm, sim.Truth(3).rpm, sim.Truth(4).rpm}; }
// Distance each wheel rolled forward (m): right-hand motors turn the other way round.
Wheels Rolled(SimProcess& sim) {
  return {sim.Truth(1).revolutions * kMetresPerRev, -sim.Truth(2).revolutions * kMetresPerRev,
          sim.Truth(3).revolutions * kMetresPerRev, -sim.Truth(4).revolutions * kMetresPerRev};
}

// A run between two rests: the ground truth in the body frame from the wheels' travel, and
// the odometry's displacement in the frame of its starting heading.
struct BodyRun {
  double forward, left, turn;  // truth: metres, metres, radians
  double along, across;        // odometry: metres
  double distance;             // truth: metres
};
BodyRun Compare(const Wheels& r0, const Wheels& r1, const axlebus_test::OdometryPose& p0,
                const axlebus_test::OdometryPose& p1) {
  const Wheels s{r1.lf - r0.lf, r1.rf - r0.rf, r1.lr - r0.lr, r1.rr - r0.rr};
  BodyRun m;
  m.forward = (s.lf + s.rf + s.lr + s.rr) / 4;
  m.left = (-s.lf + s.rf + s.lr - s.rr) / 4;
  m.turn = (-s.lf + s.rf - s.lr + s.rr) / 4 / kHalfBase;
  const double c = std::cos(p0.theta), sn = std::sin(p0.theta);
  m.along = (p1.x - p0.x) * c + (p1.y - p0.y) * sn;
  m.across = -(p1.x - p0.x) * sn + (p1.y - p0.y) * c;
  m.distance = std::hypot(m.forward, m.left);
  return m;
}

class MecBase : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base->WaitForError("InitMotor() complete..", 90s)) << base->err();
    ASSERT_TRUE(base->WaitForError("mec robot init success", 20s)) << base->err();
  }
  void TearDown() override {
    base->Signal(SIGINT);
    EXPECT_EQ(base->Wait(5s), 0) << base->err();
  }
  SimProcess sim{"kinco", "1,2,3,4"};
  std::unique_ptr<ChildProcess> base = StartBase(sim, {"-p", "cmd_vel_timeout:=0.3"});
};

TEST_F(MecBase, ForwardSidewaysAndTurningMoveTheWheelsAndTheOdometry) {
  const std::string enabled = axlebus_test::CallSetBool("/speed_enable", true);
  ASSERT_NE(enabled.find("Incoming request data is true"), std::string::npos) << enabled;
  struct Motion {
    const char* what;
    const char* twist;
    double vx, vy, wz;
  };
  const Motion motions[] = {
      {"forward", "{linear: {x: 0.3}}", 0.3, 0, 0},
      {"sideways", "{linear: {y: 0.2}}", 0, 0.2, 0},
      {"turning", "{angular: {z: 0.5}}", 0, 0, 0.5},
  };
  for (const Motion& m : motions) {
    SCOPED_TRACE(m.what);
    const axlebus_test::OdometryPose p0 = axlebus_test::EchoOdometry("/wheel/odom");
    const Wheels r0 = Rolled(sim);
    std::thread drive([&] { EXPECT_TRUE(axlebus_test::PublishTwist("/cmd_vel", m.twist, 2.5)); });
    std::this_thread::sleep_for(1500ms);  // past the acceleration ramp
    const Wheels rpm = WireRpm(sim);
    drive.join();
    // Inverse kinematics, truncated; right-hand wheels negated on the wire.
    const double k = m.wz * kHalfBase;
    EXPECT_NEAR(rpm.lf, std::trunc((m.vx - m.vy - k) * kRpmPerMps), 1.0);
    EXPECT_NEAR(rpm.rf, -std::trunc((m.vx + m.vy + k) * kRpmPerMps), 1.0);
    EXPECT_NEAR(rpm.lr, std::trunc((m.vx + m.vy - k) * kRpmPerMps), 1.0);
    EXPECT_NEAR(rpm.rr, -std::trunc((m.vx - m.vy + k) * kRpmPerMps), 1.0);

    std::this_thread::sleep_for(1200ms);  // stale after 0.3 s, then ramped down to rest
    const Wheels still = WireRpm(sim);
    EXPECT_EQ(still.lf, 0.0);
    EXPECT_EQ(still.rr, 0.0);
    const Wheels r1 = Rolled(sim);
    const axlebus_test::OdometryPose p1 = axlebus_test::EchoOdometry("/wheel/odom");
    const auto [forward, left, turn, along, across, distance] = Compare(r0, r1, p0, p1);
    if (m.wz == 0) {
      EXPECT_GT(distance, 0.3);
      EXPECT_NEAR(along, forward, distance * 0.01);
      EXPECT_NEAR(across, left, distance * 0.01);
      EXPECT_GT(m.vx > 0 ? along : across, 0.3);
    } else {
      EXPECT_GT(turn, 0.8);
      EXPECT_NEAR(p1.theta - p0.theta, turn, 0.01);
      EXPECT_NEAR(std::hypot(p1.x - p0.x, p1.y - p0.y), 0.0, 0.005);
    }
  }
}

// The control cycles that run before the first command compare the node clock's now() with
// the stamp the command buffer starts with: the two must be of one clock type.
TEST_F(MecBase, ControlCyclesBeforeAnyCommandHoldTheWheelsStill) {
  ASSERT_NE(axlebus_test::CallSetBool("/speed_enable", true).find("Incoming request data is true"), std::string::npos);
  std::this_thread::sleep_for(500ms);  // dozens of control cycles
  EXPECT_EQ(base->Wait(0ms), -1) << base->err();
  const Wheels rpm = WireRpm(sim);
  EXPECT_EQ(rpm.lf, 0.0);
  EXPECT_EQ(rpm.rf, 0.0);
  EXPECT_EQ(rpm.lr, 0.0);
  EXPECT_EQ(rpm.rr, 0.0);
  EXPECT_NO_THROW(axlebus_test::EchoOdometry("/wheel/odom"));
}

TEST_F(MecBase, DisabledStaleAndNonFiniteCommands) {
  // Motion disabled: fresh commands still give zero speeds.
  std::thread drive([] { EXPECT_TRUE(axlebus_test::PublishTwist("/cmd_vel", "{linear: {x: 0.2}}", 1.5)); });
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(WireRpm(sim).lf, 0.0);
  drive.join();

  ASSERT_NE(axlebus_test::CallSetBool("/speed_enable", true).find("Incoming request data is true"), std::string::npos);
  drive = std::thread([] { EXPECT_TRUE(axlebus_test::PublishTwist("/cmd_vel", "{linear: {y: 0.2}}", 3.0)); });
  std::this_thread::sleep_for(1000ms);
  const double moving = std::trunc(0.2 * kRpmPerMps);
  EXPECT_NEAR(WireRpm(sim).lr, moving, 1.0);
  // A command with a non-finite part is dropped; the previous one stays in force.
  auto nan = RunToEnd({BinPath("ros2lite"), "topic", "pub", "/cmd_vel", "geometry_msgs/msg/Twist",
                       "{linear: {x: 0.1, y: .nan}}", "--once"});
  EXPECT_EQ(nan.status, 0) << nan.err;
  EXPECT_TRUE(base->WaitForError("Received NaN in velocity command. Ignoring.", 5s));
  EXPECT_NEAR(WireRpm(sim).lr, moving, 1.0);
  // Switched off while commands still come: zero.
  const std::string off = axlebus_test::CallSetBool("/speed_enable", false);
  EXPECT_NE(off.find("Incoming request data is false"), std::string::npos) << off;
  std::this_thread::sleep_for(1000ms);  // ramped down at 1 m/s²
  EXPECT_EQ(WireRpm(sim).lr, 0.0);
  drive.join();

  // Switched on again, then the commands stop: zero after the timeout and the ramp.
  axlebus_test::CallSetBool("/speed_enable", true);
  drive = std::thread([] { EXPECT_TRUE(axlebus_test::PublishTwist("/cmd_vel", "{linear: {x: 0.2}}", 1.0)); });
  drive.join();
  std::this_thread::sleep_for(1000ms);
  const Wheels still = WireRpm(sim);
  EXPECT_EQ(still.lf, 0.0);
  EXPECT_EQ(still.rf, 0.0);
  EXPECT_EQ(still.lr, 0.0);
  EXPECT_EQ(still.rr, 0.0);
}

struct Layout {
  const char* name;
  int ids[4];  // left front, right front, left rear, right rear
  const char* line;
};
void PrintTo(const Layout& l, std::ostream* out) { *out << l.name; }

class MecBaseLayout : public testing::TestWithParam<Layout> {};

// The classification shows before bring-up; an interrupt then ends the base with status 0.
TEST_P(MecBaseLayout, ClassifiesTheWheelIds) {
  const Layout& l = GetParam();
  SimProcess sim("kinco", "1,2,3,4");
  const char* names[4] = {"left_front_wheel_id", "right_front_wheel_id", "left_rear_wheel_id", "right_rear_wheel_id"};
  std::vector<std::string> extra;
  for (int i = 0; i < 4; ++i)
    extra.insert(extra.end(), {"-p", std::string(names[i]) + ":=" + std::to_string(l.ids[i])});
  auto base = StartBase(sim, extra, false);
  ASSERT_TRUE(base->WaitForError(l.line, 10s)) << base->err();
  if (std::string(l.line) == "error wheel combination") {
    EXPECT_EQ(base->Wait(5s), 1) << base->err();
    EXPECT_EQ(base->err().find("initializing driver"), std::string::npos);
    return;
  }
  base->Signal(SIGINT);
  EXPECT_EQ(base->Wait(5s), 0) << base->err();
}

INSTANTIATE_TEST_SUITE_P(
    Ids, MecBaseLayout,
    testing::Values(Layout{"one_drive_per_wheel_1234", {1, 2, 3, 4}, "driver_num: 4, each_motor_num: 1"},
                    Layout{"one_drive_for_all_2222", {2, 2, 2, 2}, "driver_num: 1, each_motor_num: 4"},
                    Layout{"front_pair_and_rear_pair_1133", {1, 1, 3, 3}, "left and right are in one group"},
                    Layout{"left_pair_and_right_pair_1212", {1, 2, 1, 2}, "front and rear are in one group"},
                    Layout{"diagonal_pairs_1221", {1, 2, 2, 1}, "diagonal are in one group"},
                    Layout{"pair_and_two_singles_1123", {1, 1, 2, 3}, "error wheel combination"}),
    axlebus_test::CaseName());

TEST(MecBaseStart, AnInterruptEndsALongBringUpWait) {
  SimProcess sim("kinco", "1,2,3,4");
  sim.Command("status 4 0x0040", "ok");  // switch-on disabled: never ready
  auto base = StartBase(sim);
  ASSERT_TRUE(base->WaitForError("waiting 5 s before the next reinitialisation", 60s)) << base->err();
  base->Signal(SIGINT);
  EXPECT_EQ(base->Wait(3s), 0) << base->err();  // well inside the 5 s wait
  EXPECT_EQ(base->err().find("mec robot init success"), std::string::npos);
  // An interrupt is no error: one info line, not the not-ready error.
  EXPECT_TRUE(std::regex_search(base->err(), std::regex(R"(\[INFO\] \[[0-9.]+\] \[wheel\]: bring-up interrupted)")))
      << base->err();
  EXPECT_EQ(base->err().find("chassis is nullptr or chassis is not ready"), std::string::npos);
}

// The real waits: 195 s between ten passes, then status 1. Not run by default; run with
//   build/bin/mec_base_tests --gtest_also_run_disabled_tests --gtest_filter='*TenPasses*'
TEST(MecBaseStart, DISABLED_NeverReadyDrivesEndTheBaseAfterTenPasses) {
  SimProcess sim("kinco", "1,2,3,4");
  sim.Command("status 4 0x0040", "ok");
  auto base = StartBase(sim);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(base->Wait(400s), 1) << base->err();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bring-up gave up after %.1f s\n", seconds);
  EXPECT_GT(seconds, 195.0);
  EXPECT_NE(base->err().find("chassis is not ready, please check the drivers and motors"), std::string::npos);
  EXPECT_NE(base->err().find("waiting 30 s before the next reinitialisation (pass 10 of 10)"), std::string::npos);
}

// Bad parameter files, each on top of the shipped file: one clear line, status 1, and not
// one frame on the bus.
using axlebus_test::BadFile;

class MecBaseBadFile : public testing::TestWithParam<BadFile> {};

TEST_P(MecBaseBadFile, OneLineStatus1AndNothingOnTheBus) {
  const auto result = axlebus_test::StartWithParameters("mec_base", "wheel", GetParam().parameters,
                                                        {std::string(MEC_CONFIG_DIR) + "/mecanum.yaml"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_EQ(result.frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MecBaseBadFile,
    testing::Values(
        BadFile{"odom_rate_zero", "odom_publish_rate: 0.0", "odom_publish_rate is 0"},
        BadFile{"odom_rate_high", "odom_publish_rate: 2000.0", "odom_publish_rate must give a period from 1 to 255 ms"},
        // A Kinco drive holds its report period in one byte: 256 ms and more cannot be set.
        BadFile{"odom_rate_beyond_one_byte", "odom_publish_rate: 3.9", "holds its report period in one byte"},
        BadFile{"odom_rate_tiny", "odom_publish_rate: 1.0e-30", "odom_publish_rate must give a period"},
        BadFile{"control_rate_zero", "control_frequency: 0.0", "control_frequency must give a period"},
        BadFile{"control_rate_tiny", "control_frequency: 1.0e-30", "control_frequency must give a period"},
        BadFile{"zero_radius", "wheel_radius: 0.0", "wheel_radius must be a positive number"},
        BadFile{"negative_axle_separation", "axle_separation: -0.3", "axle_separation must be a positive number"},
        // Geometry that saturates the set-point of a slow command.
        BadFile{"gear_ratio_1e308", "gear_ratio: 1.0e308", "rpm at the motor for 0.1 m/s"},
        BadFile{"tiny_wheel", "wheel_radius: 1.0e-300", "rpm at the motor for 0.1 m/s"},
        BadFile{"no_encoder", "encoder_resolution: 0", "encoder_resolution must be a positive count"},
        BadFile{"node_id_beyond_127", "right_rear_wheel_id: 200", "right_rear_wheel_id must be a CANopen node id"},
        BadFile{"buffer_zero", "max_can_frame_buffer_size: 0", "max_can_frame_buffer_size must be from 1"},
        BadFile{"timeout_negative", "cmd_vel_timeout: -1.0", "cmd_vel_timeout must be a number of seconds"},
        BadFile{"timeout_infinite", "cmd_vel_timeout: .inf", "cmd_vel_timeout must be a number of seconds"},
        BadFile{"short_covariance", "twist_covariance_diagonal: [1.0]", "twist_covariance_diagonal needs six values"},
        BadFile{"negative_speed_limit", "linear.has_velocity_limits: true\nlinear.max_velocity: -1.0",
                "linear.max_velocity must not be negative"},
        BadFile{"nan_speed_limit", "linear.max_velocity: .nan", "linear.max_velocity must be a finite number"},
        BadFile{"infinite_speed_limit", "linear.has_velocity_limits: true\nlinear.max_velocity: .inf",
                "linear.max_velocity must be a finite number"},
        BadFile{"angular_band_leaving_out_zero", "angular.has_velocity_limits: true\nangular.min_velocity: 0.2",
                "angular velocity limits [0.2, 1.5] leave out 0"},
        BadFile{"nan_angular_bound", "angular.max_acceleration: .nan",
                "angular.max_acceleration must be a finite number"},
        BadFile{"integer_for_double", "wheel_radius: 1", "parameter 'wheel_radius' has invalid type"},
        BadFile{"double_for_integer", "linear.max_jerk: 5.0", "parameter 'linear.max_jerk' has invalid type"},
        BadFile{"yaml_alias", "a: &a [1.0, 1.0]\nb: *a", "alias"}),
    axlebus_test::CaseName());

// A drive that stops reporting is named once; the control cycle and the service go on, the
// other wheels keep their set-points, and the drive is named again when it reports.
TEST_F(MecBase, ASilentDriveIsNamedOnceAndTheBaseKeepsServing) {
  sim.Command("silent 2 on", "ok");
  ASSERT_TRUE(base->WaitForError("node2 has sent no position report", 10s)) << base->err();
  ASSERT_NE(axlebus_test::CallSetBool("/speed_enable", true).find("Incoming request data is true"), std::string::npos);
  std::thread drive([] { EXPECT_TRUE(axlebus_test::PublishTwist("/cmd_vel", "{linear: {x: 0.2}}", 2.0)); });
  std::this_thread::sleep_for(1500ms);
  EXPECT_NEAR(WireRpm(sim).lf, std::trunc(0.2 * kRpmPerMps), 1.0);  // the control cycle runs
  drive.join();
  const std::string err = base->err();
  EXPECT_EQ(err.find("node2 has sent no position report"), err.rfind("node2 has sent no position report"));
  sim.Command("silent 2 off", "ok");
  EXPECT_TRUE(base->WaitForError("node2 reports again", 10s)) << base->err();
  EXPECT_TRUE(std::isfinite(axlebus_test::EchoOdometry("/wheel/odom").x));
}

TEST(MecBaseStart, ADriveWhoseProcessEndsLeavesTheBaseServing) {
  axlebus_test::TestBus bus;
  auto sim = std::make_unique<SimProcess>("kinco", "1,2,3,4", std::vector<std::string>{"--join", bus.address()});
  auto base = StartBase(*sim);
  ASSERT_TRUE(base->WaitForError("mec robot init success", 90s)) << base->err();
  ::kill(sim->process().pid(), SIGKILL);  // the drives lose power; the bus stays
  sim.reset();
  ASSERT_TRUE(base->WaitForError("has sent no position report", 10s)) << base->err();
  ASSERT_NE(axlebus_test::CallSetBool("/speed_enable", true).find("Incoming request data is true"), std::string::npos);
  const auto before = bus.hub().stats().frames;
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(bus.hub().stats().frames, before + 80);  // four set-points per control cycle still go out
  base->Signal(SIGTERM);
  EXPECT_EQ(base->Wait(5s), 0) << base->err();
}

// The motor speeds on the wire once `done` holds for them (polled every 50 ms), or the last
// ones read when `timeout` ran out.
Wheels WireRpmOnceTrue(SimProcess& sim, const std::function<bool(const Wheels&)>& done,
                       std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  Wheels rpm = WireRpm(sim);
  while (!done(rpm) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    rpm = WireRpm(sim);
  }
  return rpm;
}

// The kernel path, in the kernel CAN test machine (scripts/kernel-can): a vxcan pair stands
// for the bus, mec_base on can0 as on a robot, the four simulated Kinco drives on sim0.
// Everything there runs 4 to 25 times slower than here, so the waits are long; each is a
// bound, not a pace.
TEST(KernelCan, MecBaseBringsUpKincoDrivesAndFollowsTheGroundTruth) {
  SKIP_WITHOUT_KERNEL_CAN();
  axlebus_test::VxcanPair link;
  ASSERT_TRUE(link.ok());
  SimProcess sim("kinco", "1,2,3,4", {"--socketcan", "sim0"}, 60s);
  auto base = StartBase(sim);
  ASSERT_TRUE(base->WaitForError("InitMotor() complete..", 180s)) << base->err();
  ASSERT_TRUE(base->WaitForError("mec robot init success", 60s)) << base->err();
  const std::string enabled = axlebus_test::CallSetBool("/speed_enable", true, 30s);
  ASSERT_NE(enabled.find("Incoming request data is true"), std::string::npos) << enabled;

  // Forward and to the left at once, so that the four wheels turn at two speeds (0.2 and
  // 0.4 m/s), held for 2.5 s once they are at speed; then the commands stop.
  const double vx = 0.3, vy = 0.1;
  const axlebus_test::OdometryPose p0 = axlebus_test::EchoOdometry("/wheel/odom", 30s);
  const Wheels r0 = Rolled(sim);
  {
    ChildProcess drive({BinPath("ros2lite"), "topic", "pub", "/cmd_vel", "geometry_msgs/msg/Twist",
                        "{linear: {x: 0.3, y: 0.1}}", "-r", "20"});
    // Inverse kinematics, truncated; right-hand wheels negated on the wire.
    const Wheels expected{std::trunc((vx - vy) * kRpmPerMps), -std::trunc((vx + vy) * kRpmPerMps),
                          std::trunc((vx + vy) * kRpmPerMps), -std::trunc((vx - vy) * kRpmPerMps)};
    Wheels rpm = WireRpmOnceTrue(
        sim, [&](const Wheels& w) { return std::fabs(w.rf - expected.rf) <= 1.0; }, 30s);
    ASSERT_NEAR(rpm.rf, expected.rf, 1.0) << drive.err();
    std::this_thread::sleep_for(2500ms);
    rpm = WireRpm(sim);
    EXPECT_NEAR(rpm.lf, expected.lf, 1.0);
    EXPECT_NEAR(rpm.rf, expected.rf, 1.0);
    EXPECT_NEAR(rpm.lr, expected.lr, 1.0);
    EXPECT_NEAR(rpm.rr, expected.rr, 1.0);
    drive.Signal(SIGINT);
    EXPECT_EQ(drive.Wait(10s), 0) << drive.err();
  }
  // Stale after 0.5 s, then ramped down to rest.
  const auto at_rest = [](const Wheels& w) { return w.lf == 0 && w.rf == 0 && w.lr == 0 && w.rr == 0; };
  EXPECT_TRUE(at_rest(WireRpmOnceTrue(sim, at_rest, 10s)));
  const Wheels r1 = Rolled(sim);
  const axlebus_test::OdometryPose p1 = axlebus_test::EchoOdometry("/wheel/odom", 30s);
  const auto [forward, left, turn, along, across, distance] = Compare(r0, r1, p0, p1);
  EXPECT_GT(forward, 0.6);
  EXPECT_GT(left, 0.2);
  EXPECT_NEAR(along, forward, distance * 0.01);
  EXPECT_NEAR(across, left, distance * 0.01);
  EXPECT_NEAR(p1.theta - p0.theta, turn, 0.01);

  base->Signal(SIGINT);
  EXPECT_EQ(base->Wait(10s), 0) << base->err();
}

}  // namespace
