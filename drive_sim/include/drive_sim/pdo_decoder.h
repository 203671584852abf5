// Reads the PDOs of one make as the bases map them (PdoLayoutOf): positions with the speed
// between two reports of a node, set-points in rpm, status and error words.
#pragma once

#include <linux/can.h>

#include <cstdint>
#include <string>

#include "drive_sim/make.h"

namespace drive_sim {

class PdoDecoder {
 public:
  // `encoder_resolution`: counts per revolution of a Kinco motor (its set-point unit
  // depends on it too); the other makes have theirs in MakeTraits.
  PdoDecoder(const MakeTraits& make, std::uint64_t encoder_resolution);

  // "left 4096 counts (60.0 rpm), right -4096 counts (-60.0 rpm)" for a PDO of this make's
  // layout, nothing for any other frame. `seconds`: when the frame came, for the speed
  // since the node's previous position report.
  std::string Describe(const can_frame& frame, double seconds);
  // DescribeFrame's text, with the fields of this make's PDOs after it:
  // "TPDO1 node 1: left 4096 counts (60.0 rpm), right ...".
  std::string DescribeFrame(const can_frame& frame, double seconds);

 private:
  struct LastPosition {
    bool known = false;
    std::int32_t counts = 0;
    double seconds = 0.0;
  };
  static constexpr int kFields = 4;

  const PdoLayout& layout_;
  double counts_per_rev_;
  double set_point_rpm_;
  LastPosition last_[128][kFields];
};

}  // namespace drive_sim
