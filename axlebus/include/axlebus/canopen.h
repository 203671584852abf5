// CANopen identifiers, command specifiers and NMT states as the library and its programs
// use them, and the one decoder of the frames the bases and monitors read: heartbeats and
// the little-endian fields of the drives' process-data reports. Pure functions, no bus.
#pragma once

#include <linux/can.h>

#include <cstdint>
#include <optional>

namespace canopen {

// An 11-bit identifier is a function code in its upper four bits and a node id in the
// lower seven. Node 0 is kept: HLS drives number their axes from 0.
constexpr unsigned int kNodeIdMask = 0x7F;

constexpr unsigned int kNmtId = 0x000;
constexpr unsigned int kEmergencyBase = 0x080;
constexpr unsigned int kTpdo1Base = 0x180;
constexpr unsigned int kRpdo1Base = 0x200;
constexpr unsigned int kTpdo4Base = 0x480;
constexpr unsigned int kSdoAnswerBase = 0x580;
constexpr unsigned int kSdoRequestBase = 0x600;
constexpr unsigned int kHeartbeatBase = 0x700;

constexpr unsigned int Tpdo1Id(unsigned int node) { return kTpdo1Base + node; }
constexpr unsigned int Rpdo1Id(unsigned int node) { return kRpdo1Base + node; }
constexpr unsigned int Tpdo4Id(unsigned int node) { return kTpdo4Base + node; }
constexpr unsigned int SdoAnswerId(unsigned int node) { return kSdoAnswerBase + node; }
constexpr unsigned int SdoRequestId(unsigned int node) { return kSdoRequestBase + node; }
constexpr unsigned int HeartbeatId(unsigned int node) { return kHeartbeatBase + node; }

// The node id of `cob_id` when it is `base` plus a node id (0 to 127); nothing for any
// other identifier, an extended or remote one included.
constexpr std::optional<std::uint8_t> NodeOf(unsigned int base, unsigned int cob_id) {
  if ((cob_id & ~kNodeIdMask) != base) return std::nullopt;
  return static_cast<std::uint8_t>(cob_id & kNodeIdMask);
}
constexpr std::optional<std::uint8_t> HeartbeatNode(unsigned int cob_id) { return NodeOf(kHeartbeatBase, cob_id); }
constexpr std::optional<std::uint8_t> Tpdo1Node(unsigned int cob_id) { return NodeOf(kTpdo1Base, cob_id); }
constexpr std::optional<std::uint8_t> Tpdo4Node(unsigned int cob_id) { return NodeOf(kTpdo4Base, cob_id); }

// NMT commands (first byte of a frame to kNmtId).
constexpr unsigned char kNmtStart = 0x01;
constexpr unsigned char kNmtPreOperational = 0x80;
constexpr unsigned char kNmtReset = 0x81;

// NMT states a heartbeat reports.
constexpr std::uint8_t kNmtStateBootUp = 0x00;
constexpr std::uint8_t kNmtStateStopped = 0x04;
constexpr std::uint8_t kNmtStateOperational = 0x05;
constexpr std::uint8_t kNmtStatePreOperational = 0x7F;

// SDO command specifiers.
constexpr unsigned char kDownload1 = 0x2F;
constexpr unsigned char kDownload2 = 0x2B;
constexpr unsigned char kDownload3 = 0x27;
constexpr unsigned char kDownload4 = 0x23;
constexpr unsigned char kUpload = 0x40;
constexpr unsigned char kDownloadConfirmed = 0x60;
constexpr unsigned char kUploadAnswer4 = 0x43;
constexpr unsigned char kAbort = 0x80;

// Little-endian fields at `bytes`.
constexpr std::uint16_t Little16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
constexpr std::uint32_t Little32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}
constexpr std::int16_t LittleSigned16(const unsigned char* bytes) { return static_cast<std::int16_t>(Little16(bytes)); }
constexpr std::int32_t LittleSigned32(const unsigned char* bytes) { return static_cast<std::int32_t>(Little32(bytes)); }

// The state byte of a heartbeat; nothing for a frame without it (read as 0 it would look
// like a boot-up).
constexpr std::optional<std::uint8_t> HeartbeatState(const unsigned char* data, unsigned char len) {
  if (len == 0) return std::nullopt;
  return data[0];
}

struct Heartbeat {
  std::uint8_t node;
  std::uint8_t state;  // kNmtState..., as sent
};

// A heartbeat of node 0 to 127 that carries its state byte; nothing for anything else.
constexpr std::optional<Heartbeat> DecodeHeartbeat(unsigned int cob_id, const unsigned char* data, unsigned char len) {
  const std::optional<std::uint8_t> node = HeartbeatNode(cob_id);
  const std::optional<std::uint8_t> state = HeartbeatState(data, len);
  if (!node || !state) return std::nullopt;
  return Heartbeat{*node, *state};
}
inline std::optional<Heartbeat> DecodeHeartbeat(const can_frame& frame) {
  return DecodeHeartbeat(frame.can_id, frame.data, frame.can_dlc);
}

// A process-data report of one node (a TPDO) and its payload. The fields are read where
// the make maps them; bytes beyond `len` (and beyond the eight a frame holds) read as
// zero, so a caller first checks that the report carries the fields it reads.
struct Report {
  std::uint8_t node = 0;
  unsigned char len = 0;  // data length code as received
  unsigned char data[8] = {};

  bool Carries(unsigned int bytes) const { return len >= bytes; }
  std::uint16_t Unsigned16(unsigned int offset) const {
    const unsigned char bytes[2] = {Byte(offset), Byte(offset + 1)};
    return Little16(bytes);
  }
  std::uint32_t Unsigned32(unsigned int offset) const {
    const unsigned char bytes[4] = {Byte(offset), Byte(offset + 1), Byte(offset + 2), Byte(offset + 3)};
    return Little32(bytes);
  }
  std::int16_t Signed16(unsigned int offset) const { return static_cast<std::int16_t>(Unsigned16(offset)); }
  std::int32_t Signed32(unsigned int offset) const { return static_cast<std::int32_t>(Unsigned32(offset)); }

 private:
  unsigned char Byte(unsigned int i) const { return i < sizeof(data) ? data[i] : 0; }
};

// The report when `cob_id` is `base` (kTpdo1Base, kTpdo4Base, ...) plus a node id; nothing
// otherwise. A short report is still one: its length is the caller's to judge.
inline std::optional<Report> DecodeReport(unsigned int base, unsigned int cob_id, const unsigned char* data,
                                          unsigned char len) {
  const std::optional<std::uint8_t> node = NodeOf(base, cob_id);
  if (!node) return std::nullopt;
  Report report;
  report.node = *node;
  report.len = len;
  for (unsigned int i = 0; i < len && i < sizeof(report.data); ++i) report.data[i] = data[i];
  return report;
}
inline std::optional<Report> DecodeReport(unsigned int base, const can_frame& frame) {
  return DecodeReport(base, frame.can_id, frame.data, frame.can_dlc);
}

}  // namespace canopen
