// Start-up checks both bases (and the monitors) make before they touch the bus, and the
// one-line form of a refused start. Pure functions: no ROS, no CAN.
//
// Each Check* function returns why a value cannot be used, naming its parameter, or an empty
// string when it can; Require turns a non-empty answer into the BadParameter the programs
// end on. So every check reads the same at its call site:
//   Require(CheckRate("control_frequency", hz, 65535));
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A start-up parameter that cannot work (zero radius, no timer period, ...). The programs
// print it on one line and end with status 1, before anything reaches the drives.
struct BadParameter : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws BadParameter(why) unless `why` is empty.
void Require(const std::string& why);

// Why `value` of `what` is not a finite number above 0.
std::string CheckPositive(const std::string& what, double value);

// Why the rate `hz` of parameter `name` cannot drive a timer whose period is 1000 / hz ms in
// whole milliseconds, from 1 up to `max_period_ms`; `why_max` says where that maximum comes
// from.
std::string CheckRate(const std::string& name, double hz, unsigned max_period_ms, const std::string& why_max = "");

// Why `seconds` cannot be the age after which a command counts as stale: a finite 0 or more.
std::string CheckTimeout(const std::string& name, double seconds);

// Why `values` cannot fill a covariance diagonal: it needs six values, and with
// `extra_allowed` the ones after the sixth are ignored rather than refused.
std::string CheckDiagonal(const std::string& name, const std::vector<double>& values, bool extra_allowed);

// Why `id` of parameter `name` is no CANopen node id from `lowest` to 127.
std::string CheckNodeId(const std::string& name, std::int64_t id, int lowest = 1);

// Why `frames` cannot bound the receive queue's backlog: 1 to 65535, the queue size being
// 16 bits, and 0 would never end a drain.
std::string CheckFrameBuffer(std::int64_t frames);

// An error message on one line: its lines joined by spaces, a pointer line ("   ^") left
// out. rclcpp's name-validation errors, for one, span three lines.
std::string OneLine(const std::string& message);
