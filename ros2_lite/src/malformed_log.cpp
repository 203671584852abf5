#include "ros2_lite/malformed_log.hpp"

#include <cstdio>
#include <utility>

namespace ros2_lite {

MalformedLog::MalformedLog(std::string what, std::string where, Sink sink, Clock::duration window)
    : what_(std::move(what)), where_(std::move(where)), sink_(std::move(sink)), window_(window) {}

void MalformedLog::Dropped(const std::string& reason, Clock::time_point now) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++total_;
    if (counted_ == 0 && (!last_line_ || now - *last_line_ >= window_)) {
      last_line_ = now;
      line = "dropped a malformed " + what_ + " on " + where_ + ": " + reason;
    } else {
      ++counted_;
      last_reason_ = reason;
      if (now - *last_line_ >= window_) line = TakeCount(now);
    }
    UpdateDue();
  }
  if (!line.empty()) sink_(line);
}

void MalformedLog::Tick(Clock::time_point now) {
  if (!Due(now)) return;
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (counted_ > 0 && now - *last_line_ >= window_) line = TakeCount(now);
    UpdateDue();
  }
  if (!line.empty()) sink_(line);
}

void MalformedLog::Flush(Clock::time_point now) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (counted_ > 0) line = TakeCount(now);
    UpdateDue();
  }
  if (!line.empty()) sink_(line);
}

void MalformedLog::UpdateDue() {
  due_.store(counted_ == 0 ? kNotDue : (*last_line_ + window_).time_since_epoch().count(), std::memory_order_release);
}

std::uint64_t MalformedLog::total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

std::string MalformedLog::TakeCount(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - *last_line_).count();
  char span[32];
  std::snprintf(span, sizeof(span), "%.1f", seconds);
  std::string line = std::to_string(counted_) + " more malformed " + what_ + (counted_ == 1 ? "" : "s") + " on " +
                     where_ + " in the last " + span + " s (last: " + last_reason_ + ")";
  counted_ = 0;
  last_line_ = now;
  return line;
}

}  // namespace ros2_lite
