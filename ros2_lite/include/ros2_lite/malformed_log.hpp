// Lines about samples dropped as malformed, rate-limited. A peer that writes garbage at full
// speed must not turn into one log line per sample (tens of megabytes a minute): the first
// drop gets its own line with the reason, the drops after it are counted, and the count goes
// out as one line once the window has passed:
//   dropped a malformed message on /cmd_vel: message is shorter than its type needs
//   2301 more malformed messages on /cmd_vel in the last 5.0 s (last: ...)
// A drop after a quiet window gets its own line again. The caller passes the time, so a test
// drives the window without waiting, and the owner wakes at due() to write a count that is
// still pending when the garbage stops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace ros2_lite {

class MalformedLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const std::string& line)>;

  // `what` names a sample ("message", "request", "reply"); `where` its topic or service.
  MalformedLog(std::string what, std::string where, Sink sink, Clock::duration window = std::chrono::seconds(5));
  MalformedLog(const MalformedLog&) = delete;
  MalformedLog& operator=(const MalformedLog&) = delete;

  // One sample was dropped for `reason`.
  void Dropped(const std::string& reason, Clock::time_point now);
  // Writes the count once its window has passed.
  void Tick(Clock::time_point now);
  // Writes the count whatever the time: when the owner goes away.
  void Flush(Clock::time_point now);
  // When a pending count is due; nothing when no drop is counted. Lock-free: executors ask
  // on every look for work.
  std::optional<Clock::time_point> due() const {
    const Clock::rep at = due_.load(std::memory_order_acquire);
    if (at == kNotDue) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
  }
  bool Due(Clock::time_point now) const {
    const Clock::rep at = due_.load(std::memory_order_acquire);
    return at != kNotDue && now.time_since_epoch().count() >= at;
  }
  // Every drop so far, written or counted.
  std::uint64_t total() const;

 private:
  // The count line, or empty; called with the mutex held.
  std::string TakeCount(Clock::time_point now);
  // Publishes when the count is due after a change; called with the mutex held.
  void UpdateDue();

  static constexpr Clock::rep kNotDue = std::numeric_limits<Clock::rep>::min();

  const std::string what_;
  const std::string where_;
  const Sink sink_;
  const Clock::duration window_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> last_line_;  // when the last line went out
  std::uint64_t counted_ = 0;                   // drops since then, not yet written
  std::uint64_t total_ = 0;
  std::string last_reason_;
  std::atomic<Clock::rep> due_{kNotDue};  // last_line_ + window_ while a count is pending
};

}  // namespace ros2_lite
