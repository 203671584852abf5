// The hub's text protocol (socketcand's handshake and raw mode) from the first byte a
// participant sends: the bytes of one connection, exactly as a participant sends them.
#include <cstddef>
#include <cstdint>

#include "hub_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hub_fuzz::TheHub().Session("", data, size);
  return 0;
}
