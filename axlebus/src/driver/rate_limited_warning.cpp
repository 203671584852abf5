#include "axlebus/rate_limited_warning.h"

namespace axlebus {

void RateLimitedWarning::set_interval(Clock::duration interval) {
  std::lock_guard<std::mutex> lock(mutex_);
  interval_ = interval;
}

bool RateLimitedWarning::Due(Clock::time_point now, unsigned long* held_back) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (logged_ && now - last_line_ < interval_) {
    ++held_back_;
    return false;
  }
  logged_ = true;
  last_line_ = now;
  *held_back = held_back_;
  held_back_ = 0;
  return true;
}

void RateLimitedWarning::Log(const std::string& message, unsigned long held_back) {
  // Outside the lock: the sinks may take their time, and nobody waits for a warning.
  if (held_back == 0) AXLEBUS_LOG_WARN("{}", message);
  else AXLEBUS_LOG_WARN("{} ({} more since the last warning)", message, held_back);
}

}  // namespace axlebus
