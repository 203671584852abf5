#pragma once

#include <chrono>
#include <thread>

#include "rclcpp/utilities.hpp"

namespace rclcpp {

// Sleeps out what is left of each period. A late call starts the next period from the
// previous deadline (catch-up); after falling more than one period behind, it starts over
// from now.
template <class Clock = std::chrono::high_resolution_clock>
class GenericRate {
 public:
  explicit GenericRate(double rate)
      : period_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / rate))),
        last_interval_(Clock::now()) {}
  explicit GenericRate(std::chrono::nanoseconds period) : period_(period), last_interval_(Clock::now()) {}
  GenericRate(const GenericRate&) = delete;
  GenericRate& operator=(const GenericRate&) = delete;
  virtual ~GenericRate() = default;

  virtual bool sleep() {
    const auto now = Clock::now();
    auto next_interval = last_interval_ + period_;
    if (now < last_interval_) next_interval = now + period_;  // the clock went backwards
    const auto time_to_sleep = next_interval - now;
    last_interval_ += period_;
    if (time_to_sleep <= std::chrono::nanoseconds(0)) {
      if (now > next_interval + period_) last_interval_ = now + period_;
      return false;
    }
    rclcpp::sleep_for(time_to_sleep);  // ends early on shutdown
    return true;
  }
  virtual bool is_steady() const { return Clock::is_steady; }
  virtual void reset() { last_interval_ = Clock::now(); }
  std::chrono::nanoseconds period() const { return period_; }

 private:
  std::chrono::nanoseconds period_;
  typename Clock::time_point last_interval_;
};

using Rate = GenericRate<std::chrono::system_clock>;
using WallRate = GenericRate<std::chrono::steady_clock>;

}  // namespace rclcpp
