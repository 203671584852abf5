// What sets one make of simulated drive apart from another.
#pragma once

#include <cstdint>
#include <string>

namespace drive_sim {

enum class Make { kKinco, kZl, kTt, kHls, kAmps };

struct MakeTraits {
  Make make;
  const char* name;
  int motors;                       // motors behind one node
  std::uint32_t counts_per_rev;     // 0: from --encoder-resolution (Kinco)
  std::uint32_t timer_unit_us;      // unit of the TPDO event timers
  bool starts_operational;          // boots into operational by itself
  bool needs_activation;            // answers only after its vendor activation frame
  std::uint16_t extra_status_bits;  // added to every statusword (Kinco's remote bit)
  bool stores_every_write;          // keeps SDO writes over a reset (no store command)
};

// The make of a name ("kinco", "zl", "tt", "hls", "amps"); nullptr for anything else.
const MakeTraits* FindMake(const std::string& name);

// What one object mapped into a PDO holds, for reading it.
enum class PdoValue {
  kPosition,  // encoder counts, signed 32 bits
  kSetPoint,  // velocity set-point in the make's units, signed
  kWord,      // status, error and input words, shown in hex
  kSigned,    // any other signed value
};

struct PdoField {
  std::uint32_t mapping;  // as in a mapping object: index << 16 | subindex << 8 | bits
  const char* name;       // "left", "statusword", ...
  PdoValue value;
};

// The objects a make's PDO carries, in order, as the bases map them on bring-up (the
// drivers' EnableSpeedModeAndPdoMode) or as the drive ships them (AMPS's TPDO1).
struct PdoMapping {
  std::uint16_t cob_base;  // 0x180 TPDO1 ... 0x200 RPDO1 ...
  PdoField fields[4];      // the first with mapping 0 ends the list
};

struct PdoLayout {
  double set_point_rpm;  // rpm of one set-point unit; 0: from the encoder resolution (Kinco)
  const PdoMapping* mappings;
  int count;
};

const PdoLayout& PdoLayoutOf(Make make);

}  // namespace drive_sim
