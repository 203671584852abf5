// rclcpp::Clock as ROS 2 Humble has it. A node's clock is RCL_ROS_TIME, which reads the
// system time while no simulated time is attached (always, here); RCL_STEADY_TIME reads the
// monotonic clock. now() is not const in Humble, so a const Clock cannot be read.
#pragma once

#include <memory>

#include "rcl/time.h"
#include "rclcpp/time.hpp"

namespace rclcpp {

class Clock {
 public:
  using SharedPtr = std::shared_ptr<Clock>;
  using ConstSharedPtr = std::shared_ptr<const Clock>;

  // Throws std::invalid_argument for a type rcl does not know.
  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

  // Throws std::runtime_error for an RCL_CLOCK_UNINITIALIZED clock, which rcl cannot read.
  Time now();
  rcl_clock_type_t get_clock_type() const noexcept { return type_; }

 private:
  rcl_clock_type_t type_;
};

}  // namespace rclcpp
