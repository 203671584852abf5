// The base on the robot's computer, driven from a laptop: two hosts made by the test (network
// namespaces joined by one veth pair), the simulated drives and diff_base on one with the ROS 2
// layer's network reach open, the ROS tool on the other. Every process is bounded in time and
// killed by process id; the namespaces go when the test ends, also on failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "test_kit/child_process.h"
#include "test_kit/ros_tool.h"
#include "test_kit/sim_process.h"
#include "test_kit/two_hosts.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;
using axlebus_test::TwoHosts;

namespace {

TEST(TwoHostsDiffBase, DrivenFromTheLaptopOverTheLink) {
  TwoHosts hosts;  // first made, last gone: after every process below
  if (!hosts.ok()) GTEST_SKIP() << "two hosts cannot be made here: " << hosts.why();
  const std::vector<std::string> laptop = hosts.On(TwoHosts::kLaptop, {});

  axlebus_test::SimProcess sim("zl", "1", {}, 10s, hosts.On(TwoHosts::kRobot, {}));
  ChildProcess base(hosts.On(TwoHosts::kRobot, {BinPath("diff_base"), "--ros-args", "--params-file",
                                                std::string(DIFF_CONFIG_DIR) + "/zhongling.yaml"}),
                    sim.Env());
  ASSERT_TRUE(base.WaitForError("Read initial value for encoder_value_zero", 60s)) << base.err();

  // Discovery runs over the link now: the first answers may take a little longer.
  std::vector<std::string> node_list = laptop;
  node_list.insert(node_list.end(), {BinPath("ros2lite"), "node", "list"});
  const axlebus_test::RunResult nodes = axlebus_test::RunToEnd(node_list, {}, 20s);
  EXPECT_NE(nodes.out.find("/diff_robot\n"), std::string::npos) << nodes.out << nodes.err;
  std::vector<std::string> param_get = laptop;
  param_get.insert(param_get.end(), {BinPath("ros2lite"), "param", "get", "/diff_robot", "driver_type"});
  const axlebus_test::RunResult type = axlebus_test::RunToEnd(param_get, {}, 20s);
  EXPECT_NE(type.out.find("String value is: zhongling"), std::string::npos) << type.out << type.err;
  const axlebus_test::OdometryPose p0 = axlebus_test::EchoOdometry("/odom", 20s, laptop);
  const std::string enabled = axlebus_test::CallSetBool("/speed_enable", true, 20s, laptop);
  ASSERT_NE(enabled.find("Incoming request data is true"), std::string::npos) << enabled;

  // 0.5 m/s from the laptop: 477 rpm at the right motor (radius 0.1 m, gear 10).
  bool published = false;
  std::thread drive([&] { published = axlebus_test::PublishTwist("/cmd_vel", "{linear: {x: 0.5}}", 3.0, laptop); });
  std::this_thread::sleep_for(2s);
  const double right_rpm = sim.Truth(1, 2).rpm;
  drive.join();
  EXPECT_TRUE(published);
  EXPECT_NEAR(right_rpm, 477.0, 1.0) << base.err();
  std::this_thread::sleep_for(1500ms);  // stale, ramped down
  const axlebus_test::OdometryPose p1 = axlebus_test::EchoOdometry("/odom", 20s, laptop);
  EXPECT_GT(std::hypot(p1.x - p0.x, p1.y - p0.y), 0.8);

  base.Signal(SIGINT);
  EXPECT_EQ(base.Wait(5s), 0) << base.err();
}

}  // namespace
