#include "test_kit/reference_loop.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace axlebus_test {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

std::int64_t Ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }
timespec Timespec(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  return t;
}

// Nearest rank, as the benchmarks take their own percentiles.
double At(const std::vector<std::int64_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto i = std::min(sorted.size() - 1, static_cast<std::size_t>(static_cast<double>(sorted.size()) * q));
  return static_cast<double>(sorted[i]) / 1e6;
}

}  // namespace

ReferenceLoop::ReferenceLoop(std::chrono::nanoseconds period) : period_ns_(period.count()) {
  // A minute at the shortest period a benchmark uses (500 µs) without growing.
  lateness_ns_.reserve(120000);
  thread_ = std::thread([this] { Run(); });
}

ReferenceLoop::~ReferenceLoop() { Stop(); }

void ReferenceLoop::Run() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::int64_t deadline = Ns(now) + period_ns_;
  while (!stop_.load(std::memory_order_relaxed)) {
    const timespec at = Timespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t woke = Ns(now);
    lateness_ns_.push_back(woke - deadline);
    deadline += period_ns_;
    while (deadline <= woke) deadline += period_ns_, ++skipped_;
  }
}

ReferenceLoop::Lateness ReferenceLoop::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
    std::sort(lateness_ns_.begin(), lateness_ns_.end());
  }
  Lateness result;
  result.wakes = lateness_ns_.size();
  result.skipped = skipped_;
  result.p50_ms = At(lateness_ns_, 0.5);
  result.p99_ms = At(lateness_ns_, 0.99);
  result.max_ms = lateness_ns_.empty() ? 0 : static_cast<double>(lateness_ns_.back()) / 1e6;
  return result;
}

std::string ReferenceLoop::Describe(std::chrono::nanoseconds period, const Lateness& lateness, bool micro) {
  const double scale = micro ? 1000 : 1;
  const char* unit = micro ? "us" : "ms";
  const double period_in_unit = static_cast<double>(period.count()) / (micro ? 1e3 : 1e6);
  char line[256];
  std::snprintf(line, sizeof line,
                "reference loop (%g %s period, no project code): lateness n=%zu p50=%.3f %s p99=%.3f %s max=%.3f %s "
                "skipped=%zu",
                period_in_unit, unit, lateness.wakes, lateness.p50_ms * scale, unit, lateness.p99_ms * scale, unit,
                lateness.max_ms * scale, unit, lateness.skipped);
  return line;
}

}  // namespace axlebus_test
