#include "axlebus/can_bits.h"

#include <cstdint>

namespace axlebus {

namespace {

// The CAN CRC generator, x^15 + x^14 + x^10 + x^8 + x^7 + x^4 + x^3 + 1.
constexpr std::uint16_t kCrc15Polynomial = 0x4599;

// The part of a frame that is stuffed, SOF to the end of the CRC: at most 1 + 38 header
// bits, 64 data bits and 15 CRC bits, most significant first.
class StuffedBits {
 public:
  void Push(unsigned int value, unsigned int count) {
    for (unsigned int i = count; i-- > 0;) bits_[size_++] = static_cast<bool>((value >> i) & 1u);
  }
  // The CRC-15 of everything pushed so far.
  std::uint16_t Crc() const {
    std::uint16_t crc = 0;
    for (unsigned int i = 0; i < size_; ++i) {
      const bool next = bits_[i] != static_cast<bool>((crc >> 14) & 1u);
      crc = static_cast<std::uint16_t>((crc << 1) & 0x7FFF);
      if (next) crc ^= kCrc15Polynomial;
    }
    return crc;
  }
  // The stuff bits a transmitter inserts into what was pushed.
  unsigned int StuffBits() const {
    unsigned int stuffed = 0, run = 0;
    bool level = false;
    for (unsigned int i = 0; i < size_; ++i) {
      if (run > 0 && bits_[i] == level) {
        ++run;
      } else {
        level = bits_[i];
        run = 1;
      }
      if (run == 5) {
        // The stuff bit has the other level and starts the next run.
        ++stuffed;
        level = !level;
        run = 1;
      }
    }
    return stuffed;
  }
  unsigned int size() const { return size_; }

 private:
  bool bits_[1 + 38 + 64 + 15] = {};
  unsigned int size_ = 0;
};

// The data bytes a frame carries on the wire, and the code its DLC field holds (9 to 15
// also mean eight bytes; the socket layer keeps such a code in len8_dlc).
unsigned int DataBytes(const can_frame& frame) { return frame.can_dlc > 8 ? 8u : frame.can_dlc; }
unsigned int DlcCode(const can_frame& frame) {
  if (frame.can_dlc == 8 && frame.len8_dlc > 8 && frame.len8_dlc <= 15) return frame.len8_dlc;
  return frame.can_dlc > 15 ? 15u : frame.can_dlc;
}

struct Layout {
  unsigned int stuffed_region;  // SOF to the end of the CRC, before stuffing
  unsigned int stuff_bits;
};

Layout Lay(const can_frame& frame) {
  StuffedBits bits;
  const bool remote = (frame.can_id & CAN_RTR_FLAG) != 0;
  bits.Push(0, 1);  // SOF, dominant
  if (frame.can_id & CAN_EFF_FLAG) {
    const unsigned int id = frame.can_id & CAN_EFF_MASK;
    bits.Push(id >> 18, 11);  // base identifier
    bits.Push(1, 1);          // SRR, recessive
    bits.Push(1, 1);          // IDE, recessive: an extended frame
    bits.Push(id & 0x3FFFF, 18);
    bits.Push(remote ? 1 : 0, 1);  // RTR
    bits.Push(0, 2);               // r1, r0
  } else {
    bits.Push(frame.can_id & CAN_SFF_MASK, 11);
    bits.Push(remote ? 1 : 0, 1);  // RTR
    bits.Push(0, 2);               // IDE dominant: a base frame; r0
  }
  bits.Push(DlcCode(frame), 4);
  if (!remote)
    for (unsigned int i = 0; i < DataBytes(frame); ++i) bits.Push(frame.data[i], 8);
  bits.Push(bits.Crc(), 15);
  return Layout{bits.size(), bits.StuffBits()};
}

// CRC delimiter, ACK slot and delimiter, EOF, interframe space: never stuffed.
constexpr unsigned int kTrailerBits = 1 + 1 + 1 + 7 + 3;

}  // namespace

unsigned int CanFrameBits(const can_frame& frame) {
  if (frame.can_id & CAN_ERR_FLAG) return 0;
  const Layout layout = Lay(frame);
  return layout.stuffed_region + layout.stuff_bits + kTrailerBits;
}

unsigned int CanStuffBits(const can_frame& frame) {
  if (frame.can_id & CAN_ERR_FLAG) return 0;
  return Lay(frame).stuff_bits;
}

}  // namespace axlebus
