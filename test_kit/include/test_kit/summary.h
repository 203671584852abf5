// One line per benchmark goal for the table ./scripts/bench prints at its end:
//   SUMMARY<TAB>benchmark<TAB>figure<TAB>goal<TAB>met|not met
// on stdout; the script collects every such line of every step. Header only, so programs
// that link nothing of the kit (twist_bench) print it too.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace axlebus_test {

// printf into a string, for the figure and goal fields.
__attribute__((format(printf, 1, 2))) inline std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

inline void PrintSummary(const std::string& benchmark, const std::string& figure, const std::string& goal, bool met) {
  std::printf("SUMMARY\t%s\t%s\t%s\t%s\n", benchmark.c_str(), figure.c_str(), goal.c_str(), met ? "met" : "not met");
  std::fflush(stdout);
}

// A figure without a goal set for it, shown in the table for completeness.
inline void PrintSummaryWithoutGoal(const std::string& benchmark, const std::string& figure) {
  std::printf("SUMMARY\t%s\t%s\t(none set)\t-\n", benchmark.c_str(), figure.c_str());
  std::fflush(stdout);
}

}  // namespace axlebus_test
