// How four wheel node ids spread over drives: one motor per node, two per node in one of
// three pairings, or four on one node. Pure arithmetic.
#pragma once

#include <cstdint>

struct WheelLayout {
  enum Group : std::uint8_t { kLeftRight = 0, kFrontRear = 1, kDiagonal = 2 };

  bool valid = true;  // false: a pattern no drive layout gives
  std::uint16_t driver_num = 1;
  std::uint16_t each_motor_num = 1;
  std::uint8_t group = kLeftRight;  // meaningful when each_motor_num is 2
};

// Ids in wheel order: left front, right front, left rear, right rear.
WheelLayout ClassifyWheels(std::uint16_t lf, std::uint16_t rf, std::uint16_t lr, std::uint16_t rr);
