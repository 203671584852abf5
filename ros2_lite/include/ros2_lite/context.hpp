// Process state of the layer: the command line, the ok flag, and the one place where
// executors wait for work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rclcpp/parameter.hpp"
#include "ros2_lite/names.hpp"
#include "ros2_lite/parameter_file.hpp"

namespace rclcpp {
class CallbackGroup;
}

namespace ros2_lite {

// The ROS arguments of the command line (after --ros-args).
struct Arguments {
  // -p (node key "/**", or the rule's "node:" prefix) and --params-file, in rcl's order.
  Overrides parameters;
  std::vector<RemapRule> remaps;  // -r, in command-line order; the first match applies
  bool rosout = true;             // --enable-rosout-logs / --disable-rosout-logs, the last one wins
};

// Parses argv as rcl does; throws std::runtime_error with a clear message on a malformed
// argument or parameter file (rclcpp::exceptions::UnknownROSArgsError for unknown ones).
Arguments ParseArguments(int argc, const char* const* argv);

struct Context {
  std::atomic<bool> ok{false};
  Arguments args;
  std::mutex mutex;              // guards the hand-out of work
  std::condition_variable work;  // signalled on new data, shutdown, finished work
  // A waiting executor thread passed over ready work whose callback group was busy; the
  // thread that frees the group wakes the others. Guarded by `mutex`.
  bool passed_over_busy = false;
  void Notify() {
    { std::lock_guard<std::mutex> lock(mutex); }
    work.notify_all();
  }
};

Context& GetContext();

// Something an executor can run: a subscription, a service, a client, a timer.
class Executable {
 public:
  virtual ~Executable() = default;
  virtual bool Ready(std::chrono::steady_clock::time_point now) = 0;
  // Runs the callback for one item of work.
  virtual void Execute() = 0;
  // When a timer is next due.
  virtual std::optional<std::chrono::steady_clock::time_point> Deadline() const { return std::nullopt; }
  rclcpp::CallbackGroup* group = nullptr;
  bool running = false;  // guarded by Context::mutex
};

}  // namespace ros2_lite
