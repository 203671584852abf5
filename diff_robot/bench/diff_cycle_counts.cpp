// Instructions per control cycle and per odometry cycle of the differential base, in
// process, for callgrind (./scripts/bench runs it under valgrind with --collect-atstart=no).
// The node is the real DiffRobot with its ZL driver, brought up against a simulated drive
// in a process of its own; then the drive falls silent and a bus peer of this program
// scripts the position reports. Only the cycle calls are counted (client requests around
// each), every report is queued before its odometry cycle runs, and nothing waits on the
// clock inside a counted call, so the figures repeat from run to run of the same build.
// Dumps: "diff_control N" and "diff_odometry N", N cycles each.
#include <valgrind/callgrind.h>
#include <geometry_msgs/msg/twist.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "diff_robot.hpp"
#include "rclcpp/rclcpp.hpp"
#include "test_kit/bus_peer.h"
#include "test_kit/sim_process.h"

using namespace std::chrono_literals;

namespace {

// The node with its cycles in reach of the benchmark (they are the node's timer callbacks).
class CountedDiffRobot : public DiffRobot {
 public:
  using DiffRobot::CmdVelCallback;
  using DiffRobot::ControlCallback;
  using DiffRobot::OdometryCallback;
  void EnableSpeed() { speed_enable_ = true; }
};

constexpr int kWarmUp = 100;  // cycles before counting: first publications, first frames

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 2000;
  setenv("SPDLOG_STDOUT", "false", 1);
  axlebus_test::SimProcess sim("zl", "1");
  setenv("AXLEBUS_CAN_HUB", sim.hub().c_str(), 1);
  const std::string params = std::string(DIFF_CONFIG_DIR) + "/zhongling.yaml";
  const char* ros_argv[] = {argv[0], "--ros-args", "--params-file", params.c_str()};
  rclcpp::init(4, ros_argv);
  auto robot = std::make_shared<CountedDiffRobot>();
  if (!robot->ready) return std::fprintf(stderr, "diff_robot did not come up\n"), 1;

  // From here this program's peer is the only one reporting.
  sim.Command("silent 1 on", "ok silent");
  std::this_thread::sleep_for(100ms);
  robot->driver->ClearReadQueue();
  axlebus_test::BusPeer peer("bench");
  robot->EnableSpeed();

  geometry_msgs::msg::Twist command;
  command.linear.x = 0.3;
  command.angular.z = 0.2;
  for (int i = 0; i < kWarmUp + cycles; ++i) {
    robot->CmdVelCallback(command);  // a fresh command each cycle: the wheels are driven
    const bool counted = i >= kWarmUp;
    if (counted) CALLGRIND_TOGGLE_COLLECT;
    robot->ControlCallback();
    if (counted) CALLGRIND_TOGGLE_COLLECT;
  }
  // callgrind reads a label after the request: each outlives its statement.
  const std::string control_label = "diff_control " + std::to_string(cycles);
  const std::string odometry_label = "diff_odometry " + std::to_string(cycles);
  CALLGRIND_DUMP_STATS_AT(control_label.c_str());

  // Both wheels' counts in one ZL report (node 1), moving on a little each cycle.
  std::int32_t counts[2] = {0, 0};
  for (int i = 0; i < kWarmUp + cycles; ++i) {
    counts[0] -= 37;  // the left wheel is negated on the wire
    counts[1] += 41;
    can_frame report = axlebus_test::MakeFrame(0x181, {0, 0, 0, 0, 0, 0, 0, 0});
    std::memcpy(report.data, &counts[0], 4);
    std::memcpy(report.data + 4, &counts[1], 4);
    if (!peer.Send(report)) return std::fprintf(stderr, "report not sent\n"), 1;
    for (auto end = std::chrono::steady_clock::now() + 30s; robot->driver->GetReadQueueSize() < 1;
         std::this_thread::sleep_for(200us))
      if (std::chrono::steady_clock::now() > end) return std::fprintf(stderr, "report %d never queued\n", i), 1;
    const bool counted = i >= kWarmUp;
    if (counted) CALLGRIND_TOGGLE_COLLECT;
    robot->OdometryCallback();
    if (counted) CALLGRIND_TOGGLE_COLLECT;
  }
  CALLGRIND_DUMP_STATS_AT(odometry_label.c_str());
  const std::size_t left = robot->driver->GetReadQueueSize();
  std::printf("diff_robot: %d control and %d odometry cycles counted, %zu reports left unread\n", cycles, cycles, left);
  robot.reset();
  rclcpp::shutdown();
  return left == 0 ? 0 : 1;
}
