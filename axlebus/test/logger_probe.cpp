// Writes library log lines in a fresh process so that tests can try the environment
// variables of the logger, which are read once per process.
//   logger_probe levels        one line at debug, info, warning and error
//   logger_probe count N       N info lines
//   logger_probe threads T N   T threads writing N info lines each
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "axlebus/logger.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "levels";
  if (mode == "levels") {
    AXLEBUS_LOG_DEBUG("debug line {}", 1);
    AXLEBUS_LOG_INFO("info line {}", 2);
    AXLEBUS_LOG_WARN("warning line {}", 3);
    AXLEBUS_LOG_ERROR("error line {}", 4);
  } else if (mode == "count" && argc > 2) {
    const int n = std::atoi(argv[2]);
    for (int i = 1; i <= n; ++i) AXLEBUS_LOG_INFO("line {}", i);
  } else if (mode == "threads" && argc > 3) {
    const int threads = std::atoi(argv[2]);
    const int n = std::atoi(argv[3]);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([t, n] {
        for (int i = 0; i < n; ++i) AXLEBUS_LOG_INFO("thread {} line {}", t, i);
      });
    for (auto& w : workers) w.join();
  } else {
    return 2;
  }
  return 0;
}
