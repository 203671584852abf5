// Start-up checks both bases make before they touch the bus, and the one-line form of a
// refused start. Pure functions: no ROS, no CAN.
#pragma once

#include <string>

// Why the rate `hz` of parameter `name` cannot drive a timer whose period is 1000 / hz ms in
// whole milliseconds, from 1 up to `max_period_ms`; `why_max` says where that maximum comes
// from. Empty when it can.
std::string CheckRate(const std::string& name, double hz, unsigned max_period_ms, const std::string& why_max = "");

// An error message on one line: its lines joined by spaces, a pointer line ("   ^") left
// out. rclcpp's name-validation errors, for one, span three lines.
std::string OneLine(const std::string& message);
