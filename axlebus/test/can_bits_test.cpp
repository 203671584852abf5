// Bit times of CAN frames, against frames laid out bit by bit by hand and against the
// known bounds of a frame's length.
#include "axlebus/can_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>

#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"

namespace {

using axlebus_test::MakeFrame;

// A frame as it goes on the wire from SOF to the end of the CRC, field by field (spaces
// between the fields: SOF, identifier, RTR IDE r0 or the extended fields, DLC, each data
// byte, CRC), a stuff bit written in brackets. The CRC was worked out apart from the code
// under test. The 13 bits after it (CRC delimiter, ACK slot and delimiter, EOF, interframe
// space) are never stuffed.
struct WireCase {
  const char* name;
  can_frame frame;
  const char* wire;
};
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name << ": " << axlebus_test::Hex(c.frame); }

constexpr unsigned int kTrailer = 1 + 2 + 7 + 3;

unsigned int WireBits(const std::string& wire) {
  return static_cast<unsigned int>(std::count(wire.begin(), wire.end(), '0') +
                                   std::count(wire.begin(), wire.end(), '1')) +
         kTrailer;
}
unsigned int WireStuffBits(const std::string& wire) {
  return static_cast<unsigned int>(std::count(wire.begin(), wire.end(), '['));
}

can_frame Extended(canid_t id, std::initializer_list<unsigned char> bytes) {
  can_frame frame = MakeFrame(id, bytes);
  frame.can_id |= CAN_EFF_FLAG;
  return frame;
}
can_frame Remote(canid_t id) {
  can_frame frame = MakeFrame(id, {});
  frame.can_id |= CAN_RTR_FLAG;
  return frame;
}

class CanBitsOnTheWire : public testing::TestWithParam<WireCase> {};

TEST_P(CanBitsOnTheWire, CountsEveryBitAndEveryStuffBit) {
  const WireCase& c = GetParam();
  EXPECT_EQ(axlebus::CanFrameBits(c.frame), WireBits(c.wire));
  EXPECT_EQ(axlebus::CanStuffBits(c.frame), WireStuffBits(c.wire));
}

const WireCase kWireCases[] = {
    // Five zeros from SOF on: a stuff bit at once. 34 + 5 stuff + 13 = 68 (checked by hand).
    {"NmtStartAll", MakeFrame(0x000, {0x01, 0x00}),
     "0 0000[1]00000[1]00 000[1] 0010 0000[1]0001 00000[1]000 110000110010111"},
    // 42 + 3 stuff + 13 = 58.
    {"Heartbeat", MakeFrame(0x701, {0x05}), "0 11100000[1]001 000 00[1]01 00000[1]101 100110100001110"},
    // A run of zeros is cut every five bits, a stuff bit starting the next run.
    {"EightZeroBytes", MakeFrame(0x000, {0, 0, 0, 0, 0, 0, 0, 0}),
     "0 0000[1]00000[1]00 000[1] 1000 00[1]00000[1]0 0000[1]0000 0[1]00000[1]00 000[1]00000[1] 00000[1]000 "
     "00[1]00000[1]0 0000[1]0000 0[1]00000[1]00 001010001011011"},
    // Four equal bits after each stuff bit: one every fourth bit, and one after the last
    // CRC bit too. 98 + 20 stuff + 13 = 131.
    {"AlternatingRunsOfFour", MakeFrame(0x02F, {0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C}),
     "0 0000[1]0101111 000 1000 00[1]1111[0]00 00[1]1111[0]00 00[1]1111[0]00 00[1]1111[0]00 00[1]1111[0]00 "
     "00[1]1111[0]00 00[1]1111[0]00 00[1]1111[0]00 00[1]0011111[0]011111[0]"},
    // RTR recessive and no data field.
    {"RemoteFrame", Remote(0x700), "0 11100000[1]000 100 000[1]0 001111001101010"},
    // Base identifier, SRR and IDE recessive, 18 more identifier bits, RTR r1 r0.
    {"ExtendedIdentifier", Extended(0x18FF50E5, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}),
     "0 1100011111[0]1 11 11[0]0101000011100101 000 1000 10101010 10101010 10101010 10101010 10101010 10101010 "
     "10101010 10101010 111100010110010"},
};
INSTANTIATE_TEST_SUITE_P(Frames, CanBitsOnTheWire, testing::ValuesIn(kWireCases), axlebus_test::CaseName());

// Without its stuff bits a frame's length depends on its format and data length alone:
// 47 + 8 per byte with an 11-bit identifier (111 for eight bytes), 67 + 8 per byte with a
// 29-bit one (131). Stuffing adds at most one bit per four after the first five of the
// stuffed region: 24 for eight bytes under an 11-bit identifier (135 in all), 29 under a
// 29-bit one (160).
TEST(CanBits, LengthWithoutStuffingAndTheWorstCase) {
  std::mt19937 engine(11);
  std::uniform_int_distribution<int> byte(0, 255);
  // Bytes with long runs make the most stuff bits; random ones the fewest.
  const unsigned char runs[] = {0x00, 0xFF, 0x0F, 0xF0, 0x3C, 0xC3, 0x1E, 0xE1, 0x78, 0x87};
  for (int i = 0; i < 20000; ++i) {
    const bool extended = i % 2;
    const unsigned char length = static_cast<unsigned char>(i % 9);
    can_frame frame{};
    frame.can_id = static_cast<canid_t>(engine()) & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    if (extended) frame.can_id |= CAN_EFF_FLAG;
    frame.can_dlc = length;
    for (unsigned char k = 0; k < length; ++k)
      frame.data[k] = i % 4 < 2 ? runs[static_cast<std::size_t>(byte(engine)) % sizeof(runs)]
                                : static_cast<unsigned char>(byte(engine));
    const unsigned int plain = (extended ? 67 : 47) + 8u * length;
    const unsigned int stuffed_region = plain - kTrailer;
    const unsigned int bits = axlebus::CanFrameBits(frame), stuff = axlebus::CanStuffBits(frame);
    ASSERT_EQ(bits - stuff, plain) << axlebus_test::Hex(frame);
    ASSERT_LE(stuff, (stuffed_region - 1) / 4) << axlebus_test::Hex(frame);
    if (length == 8) {
      ASSERT_LE(bits, extended ? 160u : 135u) << axlebus_test::Hex(frame);
    }
  }
}

TEST(CanBits, DlcAboveEightCarriesEightBytes) {
  can_frame eight = MakeFrame(0x181, {1, 2, 3, 4, 5, 6, 7, 8});
  can_frame coded = eight;
  coded.len8_dlc = 15;  // the DLC field says 15, the frame still carries eight bytes
  EXPECT_EQ(axlebus::CanFrameBits(coded) - axlebus::CanStuffBits(coded), 111u);
}

TEST(CanBits, AnErrorFrameOfTheSocketLayerIsNothingOnTheWire) {
  can_frame error = MakeFrame(CAN_ERR_FLAG | 0x004, {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(axlebus::CanFrameBits(error), 0u);
  EXPECT_EQ(axlebus::CanStuffBits(error), 0u);
}

}  // namespace
