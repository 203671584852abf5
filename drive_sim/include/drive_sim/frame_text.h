// Readable CANopen text for a CAN frame, for sniffers, demos and simulator logs.
#pragma once

#include <linux/can.h>

#include <string>

namespace drive_sim {

// "601 [8] 2B 17 10 00 F4 01 00 00"
std::string FrameHex(const can_frame& frame);
// "SDO request node 1: download 0x1017:00 = 500 (2 bytes)", "heartbeat node 3: operational", ...
std::string DescribeFrame(const can_frame& frame);

}  // namespace drive_sim
