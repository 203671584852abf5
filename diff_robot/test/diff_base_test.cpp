// diff_base end to end: real processes (the simulated drives, the base, the tool), each
// bounded in time and killed by process id when the test ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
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
using axlebus_test::TestBus;

namespace {

struct Make {
  const char* driver_type;  // diff_base's name
  const char* sim;          // drive_sim's name
  const char* nodes;
  // (node, motor) of the left and right wheel at the simulator
  std::pair<int, int> left, right;
  bool fast_path;  // a second start finds the drives configured
};
// Named by diff_base's name of the make.
void PrintTo(const Make& make, std::ostream* out) { *out << make.driver_type; }

const Make kMakes[] = {
    {"zhongling", "zl", "1", {1, 1}, {1, 2}, false},  // ZL reads back twice the period: never the fast path
    {"tiantai", "tt", "1,2", {1, 1}, {2, 1}, true},
    {"helishi", "hls", "0,1", {0, 1}, {1, 1}, true},
    {"amps", "amps", "1,2", {1, 1}, {2, 1}, false},  // AMPS has no checks: Init does it all
};

class Rig {
 public:
  explicit Rig(const Make& make) : make_(make), sim_(make.sim, make.nodes) {}

  std::unique_ptr<ChildProcess> Base(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{BinPath("diff_base"), "--ros-args", "--params-file",
                                  std::string(DIFF_CONFIG_DIR) + "/" + make_.driver_type + ".yaml"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(argv, sim_.Env());
  }

  std::string Sim(const std::string& command, const std::string& reply) { return sim_.Command(command, reply); }
  // Revolutions and speed of one motor at the simulator.
  double Revolutions(std::pair<int, int> wheel) { return sim_.Truth(wheel.first, wheel.second).revolutions; }
  double Rpm(std::pair<int, int> wheel) { return sim_.Truth(wheel.first, wheel.second).rpm; }

  const Make& make_;
  axlebus_test::SimProcess sim_;
};

struct Pose {
  double x, y;
};

Pose Odometry() {
  const axlebus_test::OdometryPose pose = axlebus_test::EchoOdometry("/odom");
  return Pose{pose.x, pose.y};
}

void Enable() {
  const std::string answer = axlebus_test::CallSetBool("/speed_enable", true);
  ASSERT_NE(answer.find("Incoming request data is true"), std::string::npos) << answer;
}

// Publishes `twist` at 20 Hz for `seconds`, then stops.
void Drive(const std::string& twist, double seconds) {
  ASSERT_TRUE(axlebus_test::PublishTwist("/cmd_vel", twist, seconds));
}

class EveryMake : public testing::TestWithParam<Make> {};

TEST_P(EveryMake, BringsUpDrivesAndFollowsTheGroundTruth) {
  const Make& make = GetParam();
  Rig rig(make);
  auto base = rig.Base();
  const std::string done = make.driver_type == std::string("amps") ? "Read initial value" : "InitMotor() complete..";
  ASSERT_TRUE(base->WaitForError(done, 60s)) << base->err();
  ASSERT_TRUE(base->WaitForError("Read initial value for encoder_value_zero", 20s)) << base->err();
  Enable();

  // A straight run of 2 m (0.5 m/s for 4 s), then the command stops and the base ramps down.
  const Pose p0 = Odometry();
  const double l0 = rig.Revolutions(make.left), r0 = rig.Revolutions(make.right);
  std::thread drive([] { Drive("{linear: {x: 0.5}}", 4.0); });
  std::this_thread::sleep_for(2s);
  // Left wheel negated on the wire; 0.5 m/s at radius 0.1 and gear 10 is 477.46 rpm at the motor.
  const double left_rpm = rig.Rpm(make.left), right_rpm = rig.Rpm(make.right);
  const double sign = make.sim == std::string("hls") ? -1.0 : 1.0;  // HLS turns the other way round
  EXPECT_NEAR(-left_rpm * sign, 477.0, 1.0) << make.driver_type;
  EXPECT_NEAR(right_rpm * sign, 477.0, 1.0) << make.driver_type;
  drive.join();
  std::this_thread::sleep_for(1500ms);  // stale after 0.5 s, then ramped to zero
  EXPECT_NEAR(rig.Rpm(make.right), 0.0, 1e-9);
  const Pose p1 = Odometry();
  const double wheel = 2 * M_PI * 0.1 / 10.0;  // metres per motor revolution
  const double truth =
      (std::fabs(rig.Revolutions(make.left) - l0) + std::fabs(rig.Revolutions(make.right) - r0)) / 2 * wheel;
  const double odom = std::hypot(p1.x - p0.x, p1.y - p0.y);
  EXPECT_GT(truth, 1.5);
  EXPECT_NEAR(odom, truth, truth * 0.01) << make.driver_type;

  base->Signal(SIGINT);
  EXPECT_EQ(base->Wait(5s), 0) << base->err();

  if (make.fast_path) {
    // A start that misses one 5 ms SDO window reconfigures the drives, as it should; the
    // fast path must show within three starts.
    bool fast = false;
    for (int start = 0; start < 3 && !fast; ++start) {
      auto again = rig.Base();
      EXPECT_TRUE(again->WaitForError("Read initial value for encoder_value_zero", 60s)) << again->err();
      fast = again->err().find("All the motors are ready.") != std::string::npos &&
             again->err().find("InitMotor() complete..") == std::string::npos;
      again->Signal(SIGTERM);
      EXPECT_EQ(again->Wait(5s), 0);
    }
    EXPECT_TRUE(fast) << make.driver_type;
  }
}

INSTANTIATE_TEST_SUITE_P(Makes, EveryMake, testing::ValuesIn(kMakes), axlebus_test::CaseName());

class ZlBase : public testing::Test {
 protected:
  Rig rig{kMakes[0]};
  std::unique_ptr<ChildProcess> base = rig.Base({"-p", "cmd_vel_timeout:=0.3"});
  void SetUp() override {
    ASSERT_TRUE(base->WaitForError("Read initial value for encoder_value_zero", 60s)) << base->err();
  }
};

// The control cycles before the first command compare the node clock's now() with the
// command buffer's first stamp: both must be of one clock type.
TEST_F(ZlBase, ControlCyclesBeforeAnyCommandHoldTheWheelsStill) {
  Enable();
  std::this_thread::sleep_for(500ms);  // dozens of control cycles
  EXPECT_EQ(base->Wait(0ms), -1) << base->err();
  EXPECT_EQ(rig.Rpm({1, 2}), 0.0);
  EXPECT_EQ(rig.Rpm({1, 1}), 0.0);
  EXPECT_NO_THROW(Odometry());
  base->Signal(SIGINT);
  EXPECT_EQ(base->Wait(5s), 0) << base->err();
}

TEST_F(ZlBase, StaleCommandsStopAndNonFiniteOnesAreIgnored) {
  // Motion disabled: delivery_speed carries zeros even with fresh commands.
  std::thread drive([] { Drive("{linear: {x: 0.3}}", 1.5); });
  std::this_thread::sleep_for(700ms);
  EXPECT_NEAR(rig.Rpm({1, 2}), 0.0, 1e-9);
  drive.join();
  Enable();
  drive = std::thread([] { Drive("{linear: {x: 0.3}}", 1.5); });
  std::this_thread::sleep_for(1000ms);
  EXPECT_GT(rig.Rpm({1, 2}), 200.0);
  drive.join();
  // The command stopped: zero within the timeout plus a few control periods and the ramp.
  std::this_thread::sleep_for(300ms + 20ms + 400ms);
  EXPECT_NEAR(rig.Rpm({1, 2}), 0.0, 1e-9);

  drive = std::thread([] { Drive("{linear: {x: .nan}}", 0.5); });
  drive.join();
  EXPECT_TRUE(base->WaitForError("Received NaN in velocity command. Ignoring.", 5s));
  auto inf = RunToEnd(
      {BinPath("ros2lite"), "topic", "pub", "/cmd_vel", "geometry_msgs/msg/Twist", "{angular: {z: .inf}}", "--once"});
  EXPECT_EQ(inf.status, 0);
  base->Signal(SIGINT);
  EXPECT_EQ(base->Wait(5s), 0);
}

TEST_F(ZlBase, ADriveRebootEndsTheBaseWithStatus1) {
  rig.Sim("reboot 1", "ok reboot 1");  // boot-up, then pre-operational heartbeats every 2 s
  EXPECT_EQ(base->Wait(15s), 1) << base->err();
}

// Twenty failed writes put the base into the restart wait; an interrupt still ends it
// within a second, with status 1 since the bus had failed.
TEST(DiffBase, AnInterruptEndsTheRestartWait) {
  axlebus_test::SimProcess sim("zl", "1");
  auto env = sim.Env();
  env["SPDLOG_STDOUT"] = "true";  // the library's lines
  ChildProcess base(
      {BinPath("diff_base"), "--ros-args", "--params-file", std::string(DIFF_CONFIG_DIR) + "/zhongling.yaml"}, env);
  ASSERT_TRUE(base.WaitForError("Read initial value for encoder_value_zero", 60s)) << base.err();
  sim.Command("txfail localhost on", "ok");  // the control cycle's set-points now fail
  ASSERT_TRUE(base.WaitForOutput("Can write error, waiting for restart", 10s)) << base.out();
  base.Signal(SIGINT);
  EXPECT_EQ(base.Wait(1s), 1) << base.out();
  EXPECT_NE(base.out().find("Interrupted while waiting for restart, process will exit"), std::string::npos);
}

TEST(DiffBase, ANeverReadyDriveParksTheNode) {
  Rig rig(kMakes[2]);  // HLS answers fast, so the ten checks pass quickly
  rig.Sim("status 0 0x0040", "ok");
  rig.Sim("status 1 0x0040", "ok");
  auto base = rig.Base();
  ASSERT_TRUE(base->WaitForError("Initialize Motor failed, left_motor: error, right_motor: error", 60s)) << base->err();
  auto list = RunToEnd({BinPath("ros2lite"), "topic", "list"});
  EXPECT_EQ(list.out.find("/odom"), std::string::npos);
  base->Signal(SIGTERM);
  EXPECT_EQ(base->Wait(5s), 1);
}

// Bad parameter files, each on top of the shipped ZL file: one clear line, status 1, and not
// one frame on the bus.
using axlebus_test::BadFile;

class DiffBaseBadFile : public testing::TestWithParam<BadFile> {};

TEST_P(DiffBaseBadFile, OneLineStatus1AndNothingOnTheBus) {
  const auto result = axlebus_test::StartWithParameters("diff_base", "diff_robot", GetParam().parameters,
                                                        {std::string(DIFF_CONFIG_DIR) + "/zhongling.yaml"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_EQ(result.frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffBaseBadFile,
    testing::Values(
        // Limits that would move the wheels with motion disabled, or let a non-number through.
        BadFile{"max_below_min", "linear.x.max_velocity: -0.5", "linear.x.max_velocity (-0.5) is below"},
        BadFile{"nan_velocity_bound", "linear.x.max_velocity: .nan", "linear.x.max_velocity must be a finite number"},
        BadFile{"nan_acceleration_bound", "angular.z.max_acceleration: .nan",
                "angular.z.max_acceleration must be a finite number"},
        // rcl reads a float that overflows as a string: the parameter layer refuses its type.
        BadFile{"overflowing_literal", "angular.z.min_velocity: -1e999",
                "parameter 'angular.z.min_velocity' has invalid type"},
        BadFile{"infinite_bound", "angular.z.min_velocity: -.inf", "angular.z.min_velocity must be a finite number"},
        BadFile{"negative_acceleration_bound", "linear.x.max_acceleration: -1.0\nlinear.x.min_acceleration: -2.0",
                "linear.x acceleration limits [-2, -1] leave out 0"},
        // Geometry that gives no finite or no unsaturated wheel speed.
        BadFile{"gear_ratio_beyond_32_bit_counts", "gear_ratio: 1048576.0", "counts per wheel turn"},
        BadFile{"gear_ratio_1e308", "gear_ratio: 1.0e308", "counts per wheel turn"},
        BadFile{"tiny_wheel", "wheel_radius: 1.0e-300", "rpm at the motor for 0.1 m/s"},
        BadFile{"zero_radius", "wheel_radius: 0.0", "wheel radius"},
        BadFile{"zero_separation", "wheel_separation: 0.0", "wheel separation"},
        // Rates whose timer period does not fit.
        BadFile{"control_rate_tiny", "control_frequency: 1.0e-30", "control_frequency must give a period"},
        BadFile{"control_rate_high", "control_frequency: 2000.0", "control_frequency must give a period"},
        BadFile{"odom_rate_tiny", "odom_publish_rate: 1.0e-30", "odom_publish_rate must give a period"},
        BadFile{"odom_rate_zero", "odom_publish_rate: 0.0", "odom_publish_rate must give a period"},
        BadFile{"hls_period_beyond_one_byte", "driver_type: helishi\nodom_publish_rate: 2.0",
                "the HLS drive holds its report period in one byte"},
        // The drain threshold of the odometry: 0 never ends, 2^32 was truncated to 0.
        BadFile{"buffer_zero", "max_can_frame_buffer_size: 0", "max_can_frame_buffer_size must be from 1 to 65535"},
        BadFile{"buffer_negative", "max_can_frame_buffer_size: -1", "max_can_frame_buffer_size must be from 1"},
        BadFile{"buffer_2_to_32", "max_can_frame_buffer_size: 4294967296", "max_can_frame_buffer_size must be from 1"},
        BadFile{"node_id_beyond_127", "left_wheel_id: 300", "left_wheel_id must be a CANopen node id from 1 to 127"},
        BadFile{"unknown_make", "driver_type: maxon", "unknown driver_type \"maxon\": expected zhongling"},
        BadFile{"timeout_negative", "cmd_vel_timeout: -1.0", "cmd_vel_timeout must be a number of seconds"},
        BadFile{"short_covariance", "pose_covariance_diagonal: [1.0, 2.0]",
                "pose_covariance_diagonal needs six values"},
        // The parameter layer's own errors, on one line instead of an abort.
        BadFile{"integer_for_double", "wheel_radius: 1", "parameter 'wheel_radius' has invalid type"},
        BadFile{"double_for_integer", "linear.x.max_jerk: 5.0", "parameter 'linear.x.max_jerk' has invalid type"},
        BadFile{"yaml_alias", "a: &a [1.0, 1.0]\nb: *a", "alias"}),
    axlebus_test::CaseName());

// A command far beyond what the drive can run: both motors at the drive's limit, in the
// directions of a straight run, never a wrapped value that turns the base on the spot.
TEST(DiffBase, ASetPointBeyondTheDrivesRangeIsHeldAtItsLimit) {
  axlebus_test::SimProcess sim("zl", "1");
  ChildProcess base(
      {BinPath("diff_base"), "--ros-args", "-p", "left_wheel_id:=1", "-p", "right_wheel_id:=1", "-p",
       "wheel_radius:=0.1", "-p", "wheel_separation:=0.5", "-p", "gear_ratio:=10.0", "-p", "speed_enable:=true"},
      sim.Env());
  ASSERT_TRUE(base.WaitForError("Read initial value for encoder_value_zero", 60s)) << base.err();
  std::thread drive([] { Drive("{linear: {x: 1.0e9}}", 1.0); });
  std::this_thread::sleep_for(600ms);
  const double left = sim.Truth(1, 1).rpm, right = sim.Truth(1, 2).rpm;
  drive.join();
  EXPECT_EQ(right, 2147483647.0);
  EXPECT_EQ(left, -2147483648.0);  // the left motor is mounted mirrored
  base.Signal(SIGINT);
  EXPECT_EQ(base.Wait(5s), 0) << base.err();
}

// A drive that stops reporting: the base names it once, keeps its control cycle and service,
// and says when it is back. Both the silent node and the drive whose process is gone.
TEST_F(ZlBase, ASilentDriveIsNamedOnceAndTheBaseKeepsServing) {
  rig.Sim("silent 1 on", "ok");
  ASSERT_TRUE(base->WaitForError("node1 has sent no position report", 10s)) << base->err();
  Enable();  // the service answers while the drive is silent
  std::this_thread::sleep_for(3s);
  const std::string err = base->err();
  EXPECT_EQ(err.find("node1 has sent no position report"), err.rfind("node1 has sent no position report"))
      << "named more than once";
  rig.Sim("silent 1 off", "ok");
  EXPECT_TRUE(base->WaitForError("node1 reports again", 10s)) << base->err();
  const Pose p = Odometry();  // the odometry runs again
  EXPECT_TRUE(std::isfinite(p.x));
  base->Signal(SIGINT);
  EXPECT_EQ(base->Wait(5s), 0) << base->err();
}

TEST(DiffBase, ADriveWhoseProcessEndsLeavesTheBaseServing) {
  TestBus bus;
  auto sim = std::make_unique<axlebus_test::SimProcess>("zl", "1", std::vector<std::string>{"--join", bus.address()});
  std::vector<std::string> argv{BinPath("diff_base"), "--ros-args", "--params-file",
                                std::string(DIFF_CONFIG_DIR) + "/zhongling.yaml"};
  ChildProcess base(argv, {{"AXLEBUS_CAN_HUB", bus.address()}});
  ASSERT_TRUE(base.WaitForError("Read initial value for encoder_value_zero", 60s)) << base.err();
  ::kill(sim->process().pid(), SIGKILL);  // the drive loses power; the bus stays
  sim.reset();
  ASSERT_TRUE(base.WaitForError("node1 has sent no position report", 10s)) << base.err();
  Enable();
  // The control cycle still writes its set-points: the bus carries them.
  const auto before = bus.hub().stats().frames;
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(bus.hub().stats().frames, before + 20);
  base.Signal(SIGTERM);
  EXPECT_EQ(base.Wait(5s), 0) << base.err();
}

// The kernel path, in the kernel CAN test machine (scripts/kernel-can): a vxcan pair stands
// for the bus, diff_base on can0 as on a robot, the simulated ZL drive on sim0. Everything
// there runs 4 to 25 times slower than here, so the waits are long; each is a bound, not a pace.

// Polls `done` every 50 ms for up to `timeout`.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::vector<std::string> KernelBase(std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{BinPath("diff_base"), "--ros-args", "--params-file",
                                std::string(DIFF_CONFIG_DIR) + "/zhongling.yaml"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

TEST(KernelCan, DiffBaseBringsUpAZlDriveAndFollowsTheGroundTruth) {
  SKIP_WITHOUT_KERNEL_CAN();
  axlebus_test::VxcanPair link;
  ASSERT_TRUE(link.ok());
  axlebus_test::SimProcess sim("zl", "1", {"--socketcan", "sim0"}, 60s);
  ChildProcess base(KernelBase(), sim.Env());
  ASSERT_TRUE(base.WaitForError("InitMotor() complete..", 120s)) << base.err();
  ASSERT_TRUE(base.WaitForError("Read initial value for encoder_value_zero", 60s)) << base.err();
  const std::string enabled = axlebus_test::CallSetBool("/speed_enable", true, 30s);
  ASSERT_NE(enabled.find("Incoming request data is true"), std::string::npos) << enabled;

  // A straight run at 0.5 m/s (477 rpm at the motors: radius 0.1, gear 10) held for 3.5 s
  // once the wheels are at speed; then the commands stop and the base ramps down.
  const auto p0 = axlebus_test::EchoOdometry("/odom", 30s);
  const double l0 = sim.Truth(1, 1).revolutions, r0 = sim.Truth(1, 2).revolutions;
  {
    ChildProcess drive(
        {BinPath("ros2lite"), "topic", "pub", "/cmd_vel", "geometry_msgs/msg/Twist", "{linear: {x: 0.5}}", "-r", "20"});
    ASSERT_TRUE(Eventually([&] { return std::fabs(sim.Truth(1, 2).rpm - 477.0) <= 1.0; }, 30s))
        << sim.Truth(1, 2).rpm << "\n"
        << drive.err();
    EXPECT_NEAR(-sim.Truth(1, 1).rpm, 477.0, 1.0);  // the left motor is mounted mirrored
    std::this_thread::sleep_for(3500ms);
    EXPECT_NEAR(sim.Truth(1, 2).rpm, 477.0, 1.0);
    drive.Signal(SIGINT);
    EXPECT_EQ(drive.Wait(10s), 0) << drive.err();
  }
  EXPECT_TRUE(Eventually([&] { return sim.Truth(1, 1).rpm == 0.0 && sim.Truth(1, 2).rpm == 0.0; }, 10s));
  const auto p1 = axlebus_test::EchoOdometry("/odom", 30s);
  const double wheel = 2 * M_PI * 0.1 / 10.0;  // metres per motor revolution
  const double truth =
      (std::fabs(sim.Truth(1, 1).revolutions - l0) + std::fabs(sim.Truth(1, 2).revolutions - r0)) / 2 * wheel;
  const double odom = std::hypot(p1.x - p0.x, p1.y - p0.y);
  EXPECT_GT(truth, 1.5);
  EXPECT_NEAR(odom, truth, truth * 0.01);

  base.Signal(SIGINT);
  EXPECT_EQ(base.Wait(10s), 0) << base.err();
}

// A missing interface fails the bind; it is never read as "every CAN interface" (can0 and
// sim0 are there to be bound).
TEST(KernelCan, DiffBaseOnAMissingInterfaceFailsTheBind) {
  SKIP_WITHOUT_KERNEL_CAN();
  axlebus_test::VxcanPair link;
  ASSERT_TRUE(link.ok());
  const auto run = RunToEnd(KernelBase({"-p", "device:=nosuchcan9"}), {{"SPDLOG_STDOUT", "true"}}, 60s);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("interface nosuchcan9: No such device"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bind can device error!"), std::string::npos) << run.out;
}

// Twenty failed writes put the base into the restart wait: here the kernel fails them, with
// a queue that holds nothing in front of can0 (ENOBUFS, as from a controller that cannot send).
// An interrupt still ends the base within a second, with status 1 since the bus had failed.
TEST(KernelCan, DiffBaseInterruptEndsTheRestartWait) {
  SKIP_WITHOUT_KERNEL_CAN();
  axlebus_test::VxcanPair link;
  ASSERT_TRUE(link.ok());
  axlebus_test::SimProcess sim("zl", "1", {"--socketcan", "sim0"}, 60s);
  auto env = sim.Env();
  env["SPDLOG_STDOUT"] = "true";  // the library's lines
  ChildProcess base(KernelBase(), env);
  ASSERT_TRUE(base.WaitForError("Read initial value for encoder_value_zero", 120s)) << base.err();
  std::string output;
  ASSERT_TRUE(axlebus_test::Tc("qdisc add dev can0 root pfifo limit 0", &output)) << output;
  ASSERT_TRUE(base.WaitForOutput("Can write error, waiting for restart", 30s)) << base.out();
  EXPECT_NE(base.out().find("write error, nbytes = -1, sys errno: " + std::to_string(ENOBUFS)), std::string::npos)
      << base.out();
  base.Signal(SIGINT);
  EXPECT_EQ(base.Wait(1s), 1) << base.out();
  EXPECT_NE(base.out().find("Interrupted while waiting for restart, process will exit"), std::string::npos);
}

}  // namespace
