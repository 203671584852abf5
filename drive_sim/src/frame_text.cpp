#include "drive_sim/frame_text.h"

#include <fmt/format.h>

namespace drive_sim {
namespace {

unsigned Value32(const can_frame& f) {
  return static_cast<unsigned>(f.data[4]) | (static_cast<unsigned>(f.data[5]) << 8) |
         (static_cast<unsigned>(f.data[6]) << 16) | (static_cast<unsigned>(f.data[7]) << 24);
}

std::string Object(const can_frame& f) {
  return fmt::format("0x{:04X}:{:02X}", f.data[1] | (f.data[2] << 8), f.data[3]);
}

std::string NmtState(unsigned char state) {
  switch (state) {
    case 0x00: return "boot-up";
    case 0x04: return "stopped";
    case 0x05: return "operational";
    case 0x7F: return "pre-operational";
    default: return fmt::format("state 0x{:02X}", state);
  }
}

std::string Sdo(const can_frame& f, bool request) {
  if (f.can_dlc < 4) return "short SDO frame";
  const unsigned char cs = f.data[0];
  if (request) {
    switch (cs) {
      case 0x2F:
      case 0x2B:
      case 0x27:
      case 0x23: return fmt::format("download {} = {} ({} bytes)", Object(f), Value32(f), 4 - ((cs >> 2) & 3));
      case 0x40: return fmt::format("upload {}", Object(f));
      default: return fmt::format("command 0x{:02X} {}", cs, Object(f));
    }
  }
  if (cs == 0x60) return fmt::format("download confirmed {}", Object(f));
  if ((cs & 0xF3) == 0x43) return fmt::format("upload {} = {}", Object(f), Value32(f));
  if (cs == 0x80) return fmt::format("abort {} code 0x{:08X}", Object(f), Value32(f));
  return fmt::format("command 0x{:02X} {}", cs, Object(f));
}

}  // namespace

std::string FrameHex(const can_frame& frame) {
  std::string text = fmt::format("{:03X} [{}]", frame.can_id & CAN_EFF_MASK, frame.can_dlc);
  for (int i = 0; i < frame.can_dlc && i < CAN_MAX_DLEN; ++i) text += fmt::format(" {:02X}", frame.data[i]);
  return text;
}

std::string DescribeFrame(const can_frame& frame) {
  const unsigned id = frame.can_id & CAN_SFF_MASK;
  const unsigned node = id & 0x7F;
  const unsigned base = id & ~0x7Fu;
  if (id == 0x000 && frame.can_dlc >= 2) {
    const char* what = frame.data[0] == 0x01   ? "start"
                       : frame.data[0] == 0x02 ? "stop"
                       : frame.data[0] == 0x80 ? "enter pre-operational"
                       : frame.data[0] == 0x81 ? "reset"
                       : frame.data[0] == 0x82 ? "reset communication"
                                               : "command";
    return frame.data[1] == 0 ? fmt::format("NMT {} all nodes", what)
                              : fmt::format("NMT {} node {}", what, frame.data[1]);
  }
  switch (base) {
    case 0x600: return fmt::format("SDO request node {}: {}", node, Sdo(frame, true));
    case 0x580: return fmt::format("SDO answer node {}: {}", node, Sdo(frame, false));
    case 0x700: return fmt::format("heartbeat node {}: {}", node, frame.can_dlc ? NmtState(frame.data[0]) : "empty");
    case 0x180: return fmt::format("TPDO1 node {}", node);
    case 0x280: return fmt::format("TPDO2 node {}", node);
    case 0x380: return fmt::format("TPDO3 node {}", node);
    case 0x480: return fmt::format("TPDO4 node {}", node);
    case 0x200: return fmt::format("RPDO1 node {}", node);
    case 0x300: return fmt::format("RPDO2 node {}", node);
    case 0x080: return id == 0x080 ? "SYNC" : fmt::format("emergency node {}", node);
    default: return "frame";
  }
}

}  // namespace drive_sim
