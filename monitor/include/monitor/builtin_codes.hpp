// The HLS and ZL monitors' built-in code texts and error numbers. No ROS and no CAN.
#pragma once

#include <cstdint>

// The error number of a condition that has no number of its own.
constexpr std::int32_t kUnknownErrorNumber = 100200002;

struct CodeText {
  const char* text;
  std::int32_t number;  // error number published
};

// HLS status words: "ready", "disable", "enable", "power_on", "motor error", else "unkown".
const char* HlsStatusText(std::uint16_t status);
// HLS driver error codes 1 to 15; anything else is "unkown" with the unknown number.
CodeText HlsError(std::uint16_t code);

struct ZlFault {
  const char* format;  // printf format: the error number, then the motor when `per_motor`
  bool per_motor;
  std::int32_t number;
};
// ZL factory error codes: one known bit each; any other nonzero value is "Unknown error".
ZlFault ZlFactoryError(std::uint16_t code);
