// Instructions per control cycle and per odometry cycle of the mecanum base, in process,
// for callgrind (./scripts/bench runs it under valgrind with --collect-atstart=no). The
// node is the real MecRobot with its W4DChassis and Kinco driver, brought up against four
// simulated drives in a process of their own; then the drives fall silent and a bus peer of
// this program scripts the four position reports of each cycle. Only the cycle calls are
// counted (client requests around each), every report is queued before its odometry cycle
// runs, so the figures repeat from run to run of the same build. The encoder collection
// still sleeps out its poll period after each report (that is how it polls); the sleep's
// own instructions are few.
// Dumps: "mec_control N" and "mec_odometry N", N cycles each.
#include <valgrind/callgrind.h>
#include <geometry_msgs/msg/twist.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "mec_robot.hpp"
#include "rclcpp/rclcpp.hpp"
#include "test_kit/bus_peer.h"
#include "test_kit/sim_process.h"

using namespace std::chrono_literals;

// The node's timer callbacks and what they read, for the benchmark.
struct MecCycleAccess {
  static void Command(MecRobot& robot, const geometry_msgs::msg::Twist& twist) { robot.CmdVelCallback(twist); }
  static void Control(MecRobot& robot) { robot.ControlCallback(); }
  static void Odometry(MecRobot& robot) { robot.OdometryCallback(); }
  static void EnableSpeed(MecRobot& robot) { robot.speed_enable_ = true; }
  static DriverCommon& Driver(MecRobot& robot) { return *robot.driver_; }
};

namespace {

constexpr int kWarmUp = 100;  // cycles before counting: first publications, first frames

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 2000;
  setenv("SPDLOG_STDOUT", "false", 1);
  axlebus_test::SimProcess sim("kinco", "1,2,3,4");
  setenv("AXLEBUS_CAN_HUB", sim.hub().c_str(), 1);
  const std::string params = std::string(MEC_CONFIG_DIR) + "/mecanum.yaml";
  const char* ros_argv[] = {argv[0], "--ros-args", "--params-file", params.c_str()};
  rclcpp::init(4, ros_argv);
  auto robot = std::make_shared<MecRobot>();
  if (!robot->InitChassis()) return std::fprintf(stderr, "the chassis did not come up\n"), 1;
  robot->InitRobot();
  if (!robot->ready()) return std::fprintf(stderr, "mec_robot did not come up\n"), 1;
  DriverCommon& driver = MecCycleAccess::Driver(*robot);

  // From here this program's peer is the only one reporting.
  for (int node = 1; node <= 4; ++node) sim.Command("silent " + std::to_string(node) + " on", "ok silent");
  std::this_thread::sleep_for(100ms);
  driver.ClearReadQueue();
  axlebus_test::BusPeer peer("bench");
  MecCycleAccess::EnableSpeed(*robot);

  geometry_msgs::msg::Twist command;
  command.linear.x = 0.3;
  command.linear.y = 0.1;
  command.angular.z = 0.2;
  for (int i = 0; i < kWarmUp + cycles; ++i) {
    MecCycleAccess::Command(*robot, command);  // a fresh command each cycle: the wheels are driven
    const bool counted = i >= kWarmUp;
    if (counted) CALLGRIND_TOGGLE_COLLECT;
    MecCycleAccess::Control(*robot);
    if (counted) CALLGRIND_TOGGLE_COLLECT;
  }
  // callgrind reads a label after the request: each outlives its statement.
  const std::string control_label = "mec_control " + std::to_string(cycles);
  const std::string odometry_label = "mec_odometry " + std::to_string(cycles);
  CALLGRIND_DUMP_STATS_AT(control_label.c_str());

  // One Kinco report per wheel (nodes 1 to 4), moving on a little each cycle; the
  // right-hand wheels count the other way.
  std::int32_t counts[4] = {0, 0, 0, 0};
  const std::int32_t step[4] = {53, -61, 47, -59};
  for (int i = 0; i < kWarmUp + cycles; ++i) {
    for (int wheel = 0; wheel < 4; ++wheel) {
      counts[wheel] += step[wheel];
      can_frame report = axlebus_test::MakeFrame(0x181 + wheel, {0, 0, 0, 0});
      std::memcpy(report.data, &counts[wheel], 4);
      if (!peer.Send(report)) return std::fprintf(stderr, "report not sent\n"), 1;
    }
    for (auto end = std::chrono::steady_clock::now() + 30s; driver.GetReadQueueSize() < 4;
         std::this_thread::sleep_for(200us))
      if (std::chrono::steady_clock::now() > end) return std::fprintf(stderr, "reports %d never queued\n", i), 1;
    const bool counted = i >= kWarmUp;
    if (counted) CALLGRIND_TOGGLE_COLLECT;
    MecCycleAccess::Odometry(*robot);
    if (counted) CALLGRIND_TOGGLE_COLLECT;
  }
  CALLGRIND_DUMP_STATS_AT(odometry_label.c_str());
  const std::size_t left = driver.GetReadQueueSize();
  std::printf("mec_robot: %d control and %d odometry cycles counted, %zu reports left unread\n", cycles, cycles, left);
  robot.reset();
  rclcpp::shutdown();
  return left == 0 ? 0 : 1;
}
