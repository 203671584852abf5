// A ZL driver in a process of its own, logging to standard output, for the test of the
// warning about short position reports.
//   report_probe DEVICE BURST
// Holds the warning to one line an hour, prints "ready", reads BURST frames through
// GetSpeed as they come and prints "burst read"; then lets the next warning through at
// once, reads one more frame and prints "done".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "axlebus/zl_driver.h"

namespace {

class Probe : public ZlDriver {
 public:
  using ZlDriver::ZlDriver;
  void WarningInterval(std::chrono::steady_clock::duration interval) { short_reports.set_interval(interval); }
};

// Reads `n` frames, waiting for each; false when they did not come within 5 s.
bool Read(Probe& driver, int n) {
  for (int waited_ms = 0; n > 0 && waited_ms < 5000;) {
    if (driver.GetReadQueueSize() == 0) {
      usleep(1000);
      ++waited_ms;
      continue;
    }
    unsigned char node = 0;
    double rpm_l = 0, rpm_r = 0;
    int counts_l = 0, counts_r = 0;
    driver.GetSpeed(node, rpm_l, counts_l, rpm_r, counts_r);
    --n;
  }
  return n == 0;
}

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Probe driver(argv[1]);
  driver.WarningInterval(std::chrono::hours(1));
  Say("ready");
  if (!Read(driver, std::atoi(argv[2]))) return 3;
  driver.WarningInterval(std::chrono::steady_clock::duration::zero());
  Say("burst read");
  if (!Read(driver, 1)) return 3;
  Say("done");
  return 0;
}
