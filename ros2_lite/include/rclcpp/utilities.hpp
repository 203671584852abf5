#pragma once

#include <chrono>
#include <stdexcept>

namespace rclcpp {

// Thrown by init() while the context is initialized and not yet shut down, as rclcpp does.
class ContextAlreadyInitialized : public std::runtime_error {
 public:
  ContextAlreadyInitialized() : std::runtime_error("context is already initialized") {}
};

class InitOptions {};
enum class SignalHandlerOptions { All, SigInt, SigTerm, None };

// Reads the ROS arguments, installs the interrupt and termination handlers (they shut the
// context down), and makes ok() true. A malformed argument throws std::runtime_error.
void init(int argc, char const* const* argv, const InitOptions& options = InitOptions(),
          SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);
bool shutdown();
bool ok();
// Sleeps for `duration`, waking early when the context shuts down. True when the whole time
// passed, false when shut down (also when already shut down on entry).
bool sleep_for(const std::chrono::nanoseconds& duration);
// Command-line arguments that are not ROS arguments, program name first.
}  // namespace rclcpp
