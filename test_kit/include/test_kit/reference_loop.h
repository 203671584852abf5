// The machine's own wake-up jitter, measured beside a latency benchmark in the same run: a
// thread with no project code that wakes at a fixed period, each time to an absolute
// deadline on the monotonic clock (clock_nanosleep with TIMER_ABSTIME, so its own work never
// shifts the schedule), and records how late it woke. A measured path that waits for a timer
// or a period can be no better than this; its tail is judged against the loop's.
//
// A wake-up that comes after one or more later deadlines have also passed is recorded once,
// and the loop goes on at the next deadline still ahead (as a timer that drops overruns), so
// one long stall is one sample, not a run of catching-up samples.
//
// ros2_lite/bench/cyclone_twist.c runs the same loop in C beside plain Cyclone DDS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace axlebus_test {

class ReferenceLoop {
 public:
  struct Lateness {
    std::size_t wakes = 0;    // samples
    std::size_t skipped = 0;  // deadlines passed while the loop slept past them
    double p50_ms = 0, p99_ms = 0, max_ms = 0;
  };

  // Starts the loop at once.
  explicit ReferenceLoop(std::chrono::nanoseconds period);
  ~ReferenceLoop();
  ReferenceLoop(const ReferenceLoop&) = delete;
  ReferenceLoop& operator=(const ReferenceLoop&) = delete;

  // Ends the loop (within one period) and returns what it recorded; later calls return the
  // same.
  Lateness Stop();

  // "reference loop (10 ms period, no project code): lateness n=... p50=... ms p99=... ms
  // max=... ms skipped=..." in milliseconds, or with `micro` in microseconds.
  static std::string Describe(std::chrono::nanoseconds period, const Lateness& lateness, bool micro = false);

 private:
  void Run();

  const std::int64_t period_ns_;
  std::atomic<bool> stop_{false};
  std::vector<std::int64_t> lateness_ns_;  // written by the loop's thread only, read after join
  std::size_t skipped_ = 0;
  std::thread thread_;
};

}  // namespace axlebus_test
