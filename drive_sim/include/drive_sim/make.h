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

}  // namespace drive_sim
