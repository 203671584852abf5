// A warning about input that can repeat every few milliseconds (a drive whose position
// reports come too short, every report period): the first one is logged, after that at
// most one line per interval, which also says how many were held back since the line
// before. One object may be shared by the reader thread and the callers' threads.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "axlebus/logger.h"

namespace axlebus {

class RateLimitedWarning {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kDefaultInterval = std::chrono::seconds(5);

  explicit RateLimitedWarning(Clock::duration interval = kDefaultInterval) : interval_(interval) {}
  RateLimitedWarning(const RateLimitedWarning&) = delete;
  RateLimitedWarning& operator=(const RateLimitedWarning&) = delete;

  // Logs the formatted line at warning level when one is due, else only counts it. The
  // text is formatted only when it is logged.
  template <typename... Args>
  void Warn(fmt::format_string<Args...> format, Args&&... args) {
    unsigned long held_back = 0;
    if (!Due(Clock::now(), &held_back)) return;
    Log(fmt::format(format, std::forward<Args>(args)...), held_back);
  }

  void set_interval(Clock::duration interval);

 private:
  // True when a line is due at `now`; `*held_back` is then the number of warnings counted
  // but not logged since the last line.
  bool Due(Clock::time_point now, unsigned long* held_back);
  static void Log(const std::string& message, unsigned long held_back);

  std::mutex mutex_;
  Clock::duration interval_;
  bool logged_ = false;
  Clock::time_point last_line_{};
  unsigned long held_back_ = 0;
};

}  // namespace axlebus
