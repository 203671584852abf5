#pragma once

#include <chrono>
#include <thread>

namespace rclcpp {

// Sleeps out what is left of each period. A late call starts the next period from the
// previous deadline (catch-up); after falling more than one period behind, it starts over
// from now.
template <class Clock = std::chrono::steady_clock>
class GenericRate {
 public:
  explicit GenericRate(double rate)
      : period_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / rate))),
        last_interval_(Clock::now()) {}
  explicit GenericRate(std::chrono::nanoseconds period) : period_(period), last_interval_(Clock::now()) {}

  bool sleep() {
    const auto now = Clock::now();
    auto next_interval = last_interval_ + period_;
    if (now < last_interval_) next_interval = now + period_;  // the clock went backwards
    const auto time_to_sleep = next_interval - now;
    last_interval_ += period_;
    if (time_to_sleep <= std::chrono::nanoseconds(0)) {
      if (now > next_interval + period_) last_interval_ = now + period_;
      return false;
    }
    std::this_thread::sleep_for(time_to_sleep);
    return true;
  }
  void reset() { last_interval_ = Clock::now(); }
  std::chrono::nanoseconds period() const { return period_; }

 private:
  std::chrono::nanoseconds period_;
  typename Clock::time_point last_interval_;
};

using Rate = GenericRate<std::chrono::system_clock>;
using WallRate = GenericRate<std::chrono::steady_clock>;

}  // namespace rclcpp
