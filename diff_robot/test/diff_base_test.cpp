// diff_base end to end: real processes (the simulated drives, the base, the tool), each
// bounded in time and killed by process id when the test ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "support/child_process.h"
#include "support/ros_tool.h"
#include "support/sim_process.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;
using axlebus_test::RunToEnd;

namespace {

struct Make {
  const char* driver_type;  // diff_base's name
  const char* sim;          // drive_sim's name
  const char* nodes;
  // (node, motor) of the left and right wheel at the simulator
  std::pair<int, int> left, right;
  bool fast_path;  // a second start finds the drives configured
};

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
  const double truth = (std::fabs(rig.Revolutions(make.left) - l0) + std::fabs(rig.Revolutions(make.right) - r0)) / 2 * wheel;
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

INSTANTIATE_TEST_SUITE_P(Makes, EveryMake, testing::ValuesIn(kMakes),
                         [](const testing::TestParamInfo<Make>& info) { return std::string(info.param.driver_type); });

class ZlBase : public testing::Test {
 protected:
  Rig rig{kMakes[0]};
  std::unique_ptr<ChildProcess> base = rig.Base({"-p", "cmd_vel_timeout:=0.3"});
  void SetUp() override { ASSERT_TRUE(base->WaitForError("Read initial value for encoder_value_zero", 60s)) << base->err(); }
};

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
  auto inf = RunToEnd({BinPath("ros2lite"), "topic", "pub", "/cmd_vel", "geometry_msgs/msg/Twist", "{angular: {z: .inf}}", "--once"});
  EXPECT_EQ(inf.status, 0);
  base->Signal(SIGINT);
  EXPECT_EQ(base->Wait(5s), 0);
}

TEST_F(ZlBase, ADriveRebootEndsTheBaseWithStatus1) {
  rig.Sim("reboot 1", "ok reboot 1");  // boot-up, then pre-operational heartbeats every 2 s
  EXPECT_EQ(base->Wait(15s), 1) << base->err();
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

struct BadStart {
  std::vector<std::string> args;
  const char* message;
};

class DiffBaseBadStart : public testing::TestWithParam<BadStart> {};

TEST_P(DiffBaseBadStart, ClearErrorAndStatus1) {
  std::vector<std::string> argv{BinPath("diff_base"), "--ros-args"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  auto result = RunToEnd(argv, {{"AXLEBUS_CAN_HUB", "127.0.0.1:1"}});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffBaseBadStart,
    testing::Values(BadStart{{"-p", "odom_publish_rate:=0.0"}, "odom_publish_rate must be above 0 and at most 1000 Hz"},
                    BadStart{{"-p", "control_frequency:=2000.0"}, "control_frequency must be above 0"},
                    BadStart{{"-p", "wheel_radius:=0.0"}, "wheel radius"},
                    BadStart{{"-p", "wheel_separation:=0.0"}, "wheel separation"},
                    BadStart{{"-p", "gear_ratio:=0.0"}, "gear_ratio must be a positive number"},
                    BadStart{{"-p", "pose_covariance_diagonal:=[1.0, 2.0]"}, "pose_covariance_diagonal needs six values"}));

TEST(DiffBase, UnknownDriverTypeNamesTheAcceptedOnes) {
  axlebus_test::SimProcess sim("zl", "1");
  auto result = RunToEnd({BinPath("diff_base"), "--ros-args", "-p", "driver_type:=maxon"}, sim.Env());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("unknown driver_type \"maxon\": expected zhongling, tiantai, helishi or amps"),
            std::string::npos)
      << result.err;
}

}  // namespace
