// The hub's binary mode: 16-byte can_frame records after the handshake. The first byte picks
// the handshake (the participant's host, loopback and receive-own flags); the rest is sent as
// it is, records and any partial record at the end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hub_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  // Bit 2 joins as the binary listener's host, so loopback decides whether it hears us.
  const std::string host = (flags & 4) ? "listener" : "fuzz";
  const std::string handshake = std::string("< open ") + hub_fuzz::kBus + " >< binmode " + host + " " +
                                ((flags & 1) ? "1" : "0") + " " + ((flags & 2) ? "1" : "0") + " >";
  hub_fuzz::TheHub().Session(handshake, data + 1, size - 1);
  return 0;
}
