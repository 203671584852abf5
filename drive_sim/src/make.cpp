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

}  // namespace drive_sim
