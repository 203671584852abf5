// The simulated drives (drive_sim) as a child process of a test: its bus address, its
// commands on standard input, and its ground truth.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_kit/child_process.h"

namespace axlebus_test {

struct MotorTruth {
  double rpm = 0;
  double counts = 0;
  double revolutions = 0;
};

class SimProcess {
 public:
  // Starts `drive_sim --make MAKE --nodes NODES EXTRA...` and waits until its drives are on
  // the bus (at most `start`; longer in the slow kernel CAN test machine); throws
  // std::runtime_error when they never are. With `--join ADDRESS` among the extra arguments
  // the drives join that hub, and their process can end while the bus stays.
  // `on` runs it through a command (TwoHosts::On: on another host).
  SimProcess(const std::string& make, const std::string& nodes, std::vector<std::string> extra = {},
             std::chrono::milliseconds start = std::chrono::seconds(10), const std::vector<std::string>& on = {});

  // The value for AXLEBUS_CAN_HUB that reaches this bus.
  const std::string& hub() const { return hub_; }
  // Environment for a program on this bus; on a kernel interface (--socketcan) the
  // user-space bus is unset.
  std::map<std::string, std::string> Env() const {
    return {{"AXLEBUS_CAN_HUB", hub_.empty() ? ChildProcess::kUnset : hub_}};
  }
  // Sends one command line and returns what the simulator printed until `reply` showed (5 s).
  std::string Command(const std::string& command, const std::string& reply);
  // Ground truth of one motor; throws when the simulator has no such motor.
  MotorTruth Truth(int node, int motor = 1);
  ChildProcess& process() { return process_; }

 private:
  std::vector<std::string> process_argv_;  // before process_: it starts from them
  ChildProcess process_;
  std::string hub_;
};

}  // namespace axlebus_test
