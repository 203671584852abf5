// How many bit times a classic CAN frame occupies on the wire, stuff bits included, for
// bus-load figures: the benchmarks count what the bases put on the bus and take off it,
// and a dump of a bus can sum the same over what it saw. Pure functions, no bus.
//
// A data frame with an 11-bit identifier is, in bit times:
//   SOF 1, identifier 11, RTR 1, IDE 1, r0 1, DLC 4, data 8 per byte, CRC 15,
//   CRC delimiter 1, ACK slot 1, ACK delimiter 1, EOF 7, interframe space 3;
// one with a 29-bit identifier has the base identifier 11, SRR 1, IDE 1, the identifier
// extension 18, RTR 1, r1 1, r0 1 before the DLC. A remote frame has no data field. From
// SOF to the end of the CRC a transmitter inserts a bit of the other level after every
// five equal bits (a stuff bit counts towards the next run); the CRC is taken over the
// frame before stuffing, from SOF to the end of the data.
#pragma once

#include <linux/can.h>

namespace axlebus {

// The frame's bit times from SOF to the end of its interframe space: 111 for eight data
// bytes under an 11-bit identifier, 131 under a 29-bit one, plus the stuff bits its content
// needs (at most 24 and 29 there). An error frame of the socket layer (CAN_ERR_FLAG) is
// nothing a node sent: 0.
unsigned int CanFrameBits(const can_frame& frame);

// The stuff bits alone: those the frame's identifier, control field, data and CRC need.
unsigned int CanStuffBits(const can_frame& frame);

}  // namespace axlebus
