#include "drive_sim/frame_text.h"

#include <fmt/format.h>

namespace drive_sim {
namespace {

std::uint32_t Get32(const can_frame& f, int at) {
  return static_cast<std::uint32_t>(f.data[at]) | (static_cast<std::uint32_t>(f.data[at + 1]) << 8) |
         (static_cast<std::uint32_t>(f.data[at + 2]) << 16) | (static_cast<std::uint32_t>(f.data[at + 3]) << 24);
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

// Bytes 4 to 7 of an expedited transfer that names its size, cut to that size.
std::string Expedited(const can_frame& f, const char* what) {
  const unsigned cs = f.data[0];
  const int bytes = 4 - static_cast<int>((cs >> 2) & 3);
  std::uint32_t value = Get32(f, 4);
  if (bytes < 4) value &= (1u << (8 * bytes)) - 1;
  // Large values (mapping entries, COB-IDs) read better in hex too.
  if (value > 0xFFFF) return fmt::format("{} {} = {} (0x{:X}, {} bytes)", what, Object(f), value, value, bytes);
  return fmt::format("{} {} = {} ({} byte{})", what, Object(f), value, bytes, bytes == 1 ? "" : "s");
}

std::string Abort(const can_frame& f) {
  const std::uint32_t code = Get32(f, 4);
  const char* text = SdoAbortText(code);
  return fmt::format("abort {} code 0x{:08X} ({})", Object(f), code, text != nullptr ? text : "not a CiA 301 code");
}

// The command specifier's top three bits name the service; the low bits qualify it.
std::string Sdo(const can_frame& f, bool request) {
  if (f.can_dlc < 4) return "short SDO frame";
  const unsigned cs = f.data[0];
  const unsigned service = cs >> 5;
  const bool full = f.can_dlc >= 8;
  if (service == 4) return full ? Abort(f) : "short SDO abort";
  if (request) {
    switch (service) {
      case 0: return fmt::format("download segment{}", cs & 1 ? " (last)" : "");
      case 1:
        if ((cs & 0x03) == 0x03 && full) return Expedited(f, "download");
        if ((cs & 0x03) == 0x02 && full)
          return fmt::format("download {} = {} (size not given)", Object(f), Get32(f, 4));
        if ((cs & 0x03) == 0x01 && full) return fmt::format("download {} segmented, {} bytes", Object(f), Get32(f, 4));
        return fmt::format("download {} segmented", Object(f));
      case 2:  // initiate upload: the low bits are reserved (0), some masters set them
        return cs == 0x40 ? fmt::format("upload {}", Object(f))
                          : fmt::format("upload {} (command 0x{:02X})", Object(f), cs);
      case 3: return "upload segment request";
      case 5: return fmt::format("block upload {}", Object(f));
      case 6: return fmt::format("block download {}", Object(f));
      default: return fmt::format("command 0x{:02X} {}", cs, Object(f));
    }
  }
  switch (service) {
    case 0: return fmt::format("upload segment{}", cs & 1 ? " (last)" : "");
    case 1: return "download segment confirmed";
    case 2:
      if ((cs & 0x03) == 0x03 && full) return Expedited(f, "upload");
      if ((cs & 0x03) == 0x02 && full) return fmt::format("upload {} = {} (size not given)", Object(f), Get32(f, 4));
      if ((cs & 0x03) == 0x01 && full) return fmt::format("upload {} segmented, {} bytes", Object(f), Get32(f, 4));
      return fmt::format("upload {} segmented", Object(f));
    case 3:
      return cs == 0x60 ? fmt::format("download confirmed {}", Object(f))
                        : fmt::format("command 0x{:02X} {}", cs, Object(f));
    case 5: return fmt::format("block download {}", Object(f));
    case 6: return fmt::format("block upload {}", Object(f));
    default: return fmt::format("command 0x{:02X} {}", cs, Object(f));
  }
}

std::string Emergency(const can_frame& f, unsigned node) {
  if (f.can_dlc < 3) return fmt::format("emergency node {}: short frame", node);
  const auto code = static_cast<std::uint16_t>(f.data[0] | (f.data[1] << 8));
  std::string text = fmt::format("emergency node {}: error 0x{:04X} ({}), register 0x{:02X}", node, code,
                                 EmergencyText(code), f.data[2]);
  if (f.can_dlc > 3) {
    text += ", manufacturer";
    for (int i = 3; i < f.can_dlc && i < CAN_MAX_DLEN; ++i) text += fmt::format(" {:02X}", f.data[i]);
  }
  return text;
}

// TIME: milliseconds after midnight (28 bits), then days since 1 January 1984.
std::string Time(const can_frame& f) {
  if (f.can_dlc < 6) return "TIME: short frame";
  const std::uint32_t ms = Get32(f, 0) & 0x0FFFFFFF;
  // Days to a civil date (proleptic Gregorian), counted from 1970-01-01.
  long z = static_cast<long>(f.data[4] | (f.data[5] << 8)) + 5113 + 719468;
  const long era = z / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("TIME {:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", year, month, day, ms / 3600000, ms / 60000 % 60,
                     ms / 1000 % 60, ms % 1000);
}

const char* PdoName(unsigned base) {
  switch (base) {
    case 0x180: return "TPDO1";
    case 0x280: return "TPDO2";
    case 0x380: return "TPDO3";
    case 0x480: return "TPDO4";
    case 0x200: return "RPDO1";
    case 0x300: return "RPDO2";
    case 0x400: return "RPDO3";
    case 0x500: return "RPDO4";
    default: return nullptr;
  }
}

}  // namespace

const char* SdoAbortText(std::uint32_t code) {
  switch (code) {
    case 0x05030000: return "toggle bit not alternated";
    case 0x05040000: return "SDO protocol timed out";
    case 0x05040001: return "command specifier not valid or unknown";
    case 0x05040002: return "invalid block size";
    case 0x05040003: return "invalid sequence number";
    case 0x05040004: return "CRC error";
    case 0x05040005: return "out of memory";
    case 0x06010000: return "unsupported access to an object";
    case 0x06010001: return "attempt to read a write only object";
    case 0x06010002: return "attempt to write a read only object";
    case 0x06020000: return "object does not exist in the object dictionary";
    case 0x06040041: return "object cannot be mapped to the PDO";
    case 0x06040042: return "the number and length of the objects to be mapped would exceed PDO length";
    case 0x06040043: return "general parameter incompatibility";
    case 0x06040047: return "general internal incompatibility in the device";
    case 0x06060000: return "access failed due to a hardware error";
    case 0x06070010: return "data type does not match, length of service parameter does not match";
    case 0x06070012: return "data type does not match, length of service parameter too high";
    case 0x06070013: return "data type does not match, length of service parameter too low";
    case 0x06090011: return "sub-index does not exist";
    case 0x06090030: return "value range of parameter exceeded";
    case 0x06090031: return "value of parameter written too high";
    case 0x06090032: return "value of parameter written too low";
    case 0x06090036: return "maximum value is less than minimum value";
    case 0x060A0023: return "resource not available: SDO connection";
    case 0x08000000: return "general error";
    case 0x08000020: return "data cannot be transferred or stored to the application";
    case 0x08000021: return "data cannot be transferred or stored to the application because of local control";
    case 0x08000022:
      return "data cannot be transferred or stored to the application because of the present device state";
    case 0x08000023: return "object dictionary dynamic generation fails or no object dictionary is present";
    case 0x08000024: return "no data available";
    default: return nullptr;
  }
}

const char* EmergencyText(std::uint16_t code) {
  switch (code) {
    case 0x0000: return "no error or error reset";
    case 0x8110: return "CAN overrun, objects lost";
    case 0x8120: return "CAN in error passive mode";
    case 0x8130: return "heartbeat or life guard event";
    case 0x8140: return "recovered from bus off";
    case 0x8150: return "CAN-ID collision";
    case 0x8210: return "PDO not processed due to length error";
    case 0x8220: return "PDO length exceeded";
    case 0x8240: return "unexpected SYNC data length";
    case 0x8250: return "RPDO timeout";
    default: break;
  }
  switch (code >> 12) {
    case 0x1: return "generic error";
    case 0x2: return "current";
    case 0x3: return "voltage";
    case 0x4: return "temperature";
    case 0x5: return "device hardware";
    case 0x6: return "device software";
    case 0x7: return "additional modules";
    case 0x8: return "monitoring";
    case 0x9: return "external error";
    case 0xF: return (code >> 8) == 0xFF ? "device specific" : "additional functions";
    default: return "unknown class";
  }
}

std::string FrameHex(const can_frame& frame) {
  const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
  std::string text = extended ? fmt::format("{:08X} [{}]", frame.can_id & CAN_EFF_MASK, frame.can_dlc)
                              : fmt::format("{:03X} [{}]", frame.can_id & CAN_SFF_MASK, frame.can_dlc);
  if (frame.can_id & CAN_RTR_FLAG) return text + " R";
  for (int i = 0; i < frame.can_dlc && i < CAN_MAX_DLEN; ++i) text += fmt::format(" {:02X}", frame.data[i]);
  return text;
}

int FrameNode(const can_frame& frame) {
  if (frame.can_id & (CAN_ERR_FLAG | CAN_EFF_FLAG)) return -1;
  const unsigned id = frame.can_id & CAN_SFF_MASK;
  if (id == 0x000) return (frame.can_dlc >= 2 && frame.data[1] != 0) ? frame.data[1] : -1;
  if (id == 0x080 || id == 0x100) return -1;
  const unsigned base = id & ~0x7Fu;
  if (base == 0x080 || PdoName(base) != nullptr || base == 0x580 || base == 0x600 || base == 0x700)
    return static_cast<int>(id & 0x7F);
  return -1;
}

std::string DescribeFrame(const can_frame& frame) {
  if (frame.can_id & CAN_ERR_FLAG) return "error frame";
  if (frame.can_id & CAN_EFF_FLAG) return "extended frame (not CANopen)";
  const unsigned id = frame.can_id & CAN_SFF_MASK;
  const unsigned node = id & 0x7F;
  const unsigned base = id & ~0x7Fu;
  if (frame.can_id & CAN_RTR_FLAG) {
    if (base == 0x700) return fmt::format("node guarding request node {}", node);
    if (const char* pdo = PdoName(base)) return fmt::format("remote request {} node {}", pdo, node);
    return "remote request";
  }
  if (id == 0x000) {
    if (frame.can_dlc < 2) return "NMT: short frame";
    const char* what = frame.data[0] == 0x01   ? "start"
                       : frame.data[0] == 0x02 ? "stop"
                       : frame.data[0] == 0x80 ? "enter pre-operational"
                       : frame.data[0] == 0x81 ? "reset"
                       : frame.data[0] == 0x82 ? "reset communication"
                                               : nullptr;
    const std::string command = what != nullptr ? what : fmt::format("command 0x{:02X}", frame.data[0]);
    return frame.data[1] == 0 ? fmt::format("NMT {} all nodes", command)
                              : fmt::format("NMT {} node {}", command, frame.data[1]);
  }
  if (id == 0x080) return frame.can_dlc >= 1 ? fmt::format("SYNC counter {}", frame.data[0]) : "SYNC";
  if (id == 0x100) return Time(frame);
  if (const char* pdo = PdoName(base)) return fmt::format("{} node {}", pdo, node);
  switch (base) {
    case 0x600: return fmt::format("SDO request node {}: {}", node, Sdo(frame, true));
    case 0x580: return fmt::format("SDO answer node {}: {}", node, Sdo(frame, false));
    case 0x700: return fmt::format("heartbeat node {}: {}", node, frame.can_dlc ? NmtState(frame.data[0]) : "empty");
    case 0x080: return Emergency(frame, node);
    default: return "frame";
  }
}

}  // namespace drive_sim
