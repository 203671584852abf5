#include "mec_robot/wheel_layout.hpp"

WheelLayout ClassifyWheels(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  WheelLayout layout;
  if (a == b && b == c && c == d) {
    layout.driver_num = 1;
    layout.each_motor_num = 4;
  } else if (a == b && c == d) {
    layout.driver_num = 2;
    layout.each_motor_num = 2;
    layout.group = WheelLayout::kLeftRight;
  } else if (a == b || a == c || a == d || b == c || b == d || c == d) {
    layout.driver_num = 2;
    layout.each_motor_num = 2;
    if (c == a && d == b) layout.group = WheelLayout::kFrontRear;
    else if (d == a && c == b) layout.group = WheelLayout::kDiagonal;
    else layout.valid = false;
  } else {
    layout.driver_num = 4;
    layout.each_motor_num = 1;
  }
  return layout;
}
