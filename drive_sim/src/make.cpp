#include "drive_sim/make.h"

namespace drive_sim {

const MakeTraits* FindMake(const std::string& name) {
  // name, motors, counts/rev, timer unit, starts operational, needs activation,
  // extra status bits, stores every write
  static const MakeTraits kMakes[] = {
      {Make::kKinco, "kinco", 1, 0, 1000, false, false, 0x0200, true},
      {Make::kZl, "zl", 2, 4096, 500, false, false, 0x0000, false},
      {Make::kTt, "tt", 1, 32768, 1000, false, true, 0x0000, false},
      {Make::kHls, "hls", 1, 131072, 1000, false, false, 0x0000, true},
      {Make::kAmps, "amps", 1, 4096, 1000, true, false, 0x0000, true},
  };
  for (const auto& make : kMakes)
    if (name == make.name) return &make;
  return nullptr;
}

const PdoLayout& PdoLayoutOf(Make make) {
  using V = PdoValue;
  static const PdoMapping kZl[] = {
      {0x180, {{0x60640120, "left", V::kPosition}, {0x60640220, "right", V::kPosition}}},
      {0x480, {{0x603F0020, "error codes", V::kWord}, {0x60410020, "statuswords", V::kWord}}},
      {0x200, {{0x60FF0120, "left set-point", V::kSetPoint}, {0x60FF0220, "right set-point", V::kSetPoint}}},
  };
  static const PdoMapping kKinco[] = {
      {0x180, {{0x60630020, "position", V::kPosition}}},
      {0x480,
       {{0x603F0010, "error code", V::kWord}, {0x60410010, "statusword", V::kWord}, {0x20100A10, "inputs", V::kWord}}},
      {0x200, {{0x60FF0020, "set-point", V::kSetPoint}}},
  };
  static const PdoMapping kTt[] = {
      {0x180, {{0x60630020, "position", V::kPosition}}},
      {0x200, {{0x60FF0020, "set-point", V::kSetPoint}}},
  };
  static const PdoMapping kHls[] = {
      {0x180, {{0x60630020, "position", V::kPosition}}},
      {0x480, {{0x603F0010, "error code", V::kWord}, {0x60410010, "statusword", V::kWord}}},
      {0x200, {{0x60FF0020, "set-point", V::kSetPoint}}},
  };
  static const PdoMapping kAmps[] = {
      {0x180,
       {{0x60410010, "statusword", V::kWord},
        {0x60770010, "torque", V::kSigned},
        {0x60640020, "position", V::kPosition}}},
  };
  static const PdoLayout kLayouts[] = {
      {0.0, kKinco, 3}, {1.0, kZl, 3}, {0.1, kTt, 2}, {0.1, kHls, 3}, {1.0, kAmps, 1},
  };
  return kLayouts[static_cast<int>(make)];
}

}  // namespace drive_sim
