#include "diff_robot/start_checks.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

std::string CheckRate(const std::string& name, double hz, unsigned max_period_ms, const std::string& why_max) {
  const double period_ms = std::floor(1000.0 / hz);
  if (hz > 0 && std::isfinite(hz) && period_ms >= 1 && period_ms <= max_period_ms) return "";
  char text[256];
  std::snprintf(text, sizeof(text), "%s must give a period from 1 to %u ms (above %.4g Hz, at most 1000 Hz), not %g Hz",
                name.c_str(), max_period_ms, 1000.0 / (max_period_ms + 1.0), hz);
  return why_max.empty() ? text : std::string(text) + ": " + why_max;
}

std::string OneLine(const std::string& message) {
  std::istringstream lines(message);
  std::string line, out;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    if (line.find_first_not_of(" \t\r^") == std::string::npos) continue;  // the caret under the fault
    const auto last = line.find_last_not_of(" \t\r");
    if (!out.empty()) out += ' ';
    out += line.substr(first, last - first + 1);
  }
  return out;
}
