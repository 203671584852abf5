// Wire conventions of the user-space CAN bus, shared by the hub and its clients.
//
// A participant connects over TCP to 127.0.0.1 and speaks socketcand's handshake:
//   hub "< hi >", client "< open BUS >", hub "< ok >".
// Then it picks a mode:
//   "< rawmode >"                       socketcand raw mode, ASCII frames (python-can and friends)
//   "< binmode HOST LOOPBACK RECVOWN >" whole 16-byte struct can_frame records both ways
// HOST names the machine the participant stands for: frames of a participant whose
// loopback is off never reach other participants of the same HOST, as on a kernel bus.
// A full hub answers "< error too many participants >" (or, short of descriptors,
// "< error hub out of descriptors >") instead of "< hi >" and closes the connection; it
// also closes one that has not picked a mode within a few seconds, and one that leaves
// the hub's replies unread (drive_sim/can_hub.h has the numbers).
#pragma once

#include <linux/can.h>

#include <cstdint>

namespace axlebus::user_bus {

// Environment variable that selects the user-space bus: "PORT" or "127.0.0.1:PORT".
inline constexpr const char* kHubEnv = "AXLEBUS_CAN_HUB";
// Optional host tag of this process's sockets (default "localhost").
inline constexpr const char* kHostEnv = "AXLEBUS_CAN_HOST";
inline constexpr const char* kDefaultHost = "localhost";

// Control records travel in binary mode with the error flag set; they are never frames
// of the bus. data[0] holds the operation; the client answers with operation | kAck.
inline constexpr std::uint32_t kControlId = CAN_ERR_FLAG;
inline constexpr std::uint8_t kOpWriteFailOn = 1;
inline constexpr std::uint8_t kOpWriteFailOff = 2;
inline constexpr std::uint8_t kAck = 0x80;

}  // namespace axlebus::user_bus
