// Readable CANopen text for a CAN frame, for sniffers, demos and simulator logs.
#pragma once

#include <linux/can.h>

#include <cstdint>
#include <string>

namespace drive_sim {

// "601 [8] 2B 17 10 00 F4 01 00 00"; an extended identifier has 8 digits, a remote
// frame shows "R" for its data.
std::string FrameHex(const can_frame& frame);
// "SDO request node 1: download 0x1017:00 = 500 (2 bytes)", "heartbeat node 3: operational",
// "SDO answer node 2: abort 0x2000:00 code 0x06020000 (object does not exist)", ...
std::string DescribeFrame(const can_frame& frame);

// The node a frame comes from or goes to (the node of an SDO, PDO, heartbeat or emergency,
// the target of an NMT command); -1 for a frame to every node (SYNC, TIME, NMT to all)
// and for frames that are not CANopen.
int FrameNode(const can_frame& frame);

// The meaning of an SDO abort code (CiA 301); nullptr for a code the standard does not list.
const char* SdoAbortText(std::uint32_t code);
// The meaning of an emergency error code (CiA 301 classes, CiA 402 where they say more):
// "no error", "current", "heartbeat or life guard event", ...
const char* EmergencyText(std::uint16_t code);

}  // namespace drive_sim
