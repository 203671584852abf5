#include "diff_robot/diff_make.hpp"

#include "axlebus/driver_common.h"

namespace {

const DiffMake kMakes[] = {
    {"zhongling", 4096, 2147483647.0, 32767, "the ZL drive counts its report time in half-milliseconds, in 16 bits", 1,
     1.0},
    {"tiantai", 32768, 2147483647.0 / 10, 65535, "the drive holds its report period in 16 bits", 1, 10.0},
    {"helishi", 131072, 2147483647.0 / 10, 255, "the HLS drive holds its report period in one byte", 0, 1.0},
    {"amps", 4096, 32767.0, 65535, "the drive holds its report time in 16 bits", 1, 1.0},
};

}  // namespace

const DiffMake* FindDiffMake(const std::string& driver_type) {
  for (const DiffMake& make : kMakes)
    if (driver_type == make.name) return &make;
  return nullptr;
}

const char* DiffMakeNames() { return "zhongling, tiantai, helishi or amps"; }

WheelSetpoints DiffWheelSetpoints(const DiffMake& make, bool same_node, double rpm_left, double rpm_right) {
  const double scale = same_node ? 1.0 : make.setpoint_per_rpm;
  return WheelSetpoints{TruncateToRange(-rpm_left * scale), TruncateToRange(rpm_right * scale)};
}
