#include "base_kit/start_checks.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

void Require(const std::string& why) {
  if (!why.empty()) throw BadParameter(why);
}

std::string CheckPositive(const std::string& what, double value) {
  if (value > 0 && std::isfinite(value)) return "";
  return what + " must be a positive number";
}

std::string CheckRate(const std::string& name, double hz, unsigned max_period_ms, const std::string& why_max) {
  const double period_ms = std::floor(1000.0 / hz);
  if (hz > 0 && std::isfinite(hz) && period_ms >= 1 && period_ms <= max_period_ms) return "";
  char text[256];
  std::snprintf(text, sizeof(text), "%s must give a period from 1 to %u ms (above %.4g Hz, at most 1000 Hz), not %g Hz",
                name.c_str(), max_period_ms, 1000.0 / (max_period_ms + 1.0), hz);
  return why_max.empty() ? text : std::string(text) + ": " + why_max;
}

std::string CheckTimeout(const std::string& name, double seconds) {
  if (seconds >= 0 && std::isfinite(seconds)) return "";
  return name + " must be a number of seconds, 0 or more";
}

std::string CheckDiagonal(const std::string& name, const std::vector<double>& values, bool extra_allowed) {
  if (values.size() == 6 || (extra_allowed && values.size() > 6)) return "";
  return name + " needs six values";
}

std::string CheckNodeId(const std::string& name, std::int64_t id, int lowest) {
  if (id >= lowest && id <= 127) return "";
  return name + " must be a CANopen node id from " + std::to_string(lowest) + " to 127, not " + std::to_string(id);
}

std::string CheckFrameBuffer(std::int64_t frames) {
  if (frames >= 1 && frames <= 65535) return "";
  return "max_can_frame_buffer_size must be from 1 to 65535 frames, not " + std::to_string(frames);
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
