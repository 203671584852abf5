// The bus load count: which side of a base's bus each CANopen frame comes from, and that a
// frame adds its own bit count, with the stuff bits its content needs.
#include "test_kit/bus_load.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "axlebus/can_bits.h"
#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"

namespace {

using axlebus_test::BusLoad;
using axlebus_test::MakeFrame;

enum class Side { kBase, kDrives, kOther };

struct SideCase {
  const char* name;
  can_frame frame;
  Side side;
  const char* service;
};
void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name << ": " << axlebus_test::Hex(c.frame); }

can_frame Extended(canid_t id) {
  can_frame frame = MakeFrame(id, {1, 2});
  frame.can_id |= CAN_EFF_FLAG;
  return frame;
}

class BusLoadSide : public testing::TestWithParam<SideCase> {};

// Drives 1 and 2 on the bus; the base is the NMT master.
TEST_P(BusLoadSide, CountsTheFrameOnItsSenderSideUnderItsService) {
  const SideCase& c = GetParam();
  BusLoad load({1, 2});
  load.Start();
  load.Count(c.frame);
  load.Count(c.frame);
  const BusLoad::Window window = load.Stop();
  const BusLoad::Direction& counted = c.side == Side::kBase     ? window.from_base
                                      : c.side == Side::kDrives ? window.from_drives
                                                                : window.other;
  ASSERT_GT(window.seconds, 0);
  EXPECT_DOUBLE_EQ(counted.frames_per_s * window.seconds, 2);
  EXPECT_DOUBLE_EQ(counted.bits_per_s * window.seconds, 2.0 * axlebus::CanFrameBits(c.frame));
  ASSERT_EQ(counted.per_s.size(), 1u);
  EXPECT_EQ(counted.per_s.begin()->first, c.service);
  EXPECT_DOUBLE_EQ(window.frames_per_s() * window.seconds, 2) << "counted on one side only";
}

const SideCase kSideCases[] = {
    {"NmtStart", MakeFrame(0x000, {0x01, 0x00}), Side::kBase, "NMT"},
    {"Sync", MakeFrame(0x080, {}), Side::kBase, "SYNC"},
    {"Emergency", MakeFrame(0x081, {0x10, 0x23, 0, 0, 0, 0, 0, 0}), Side::kDrives, "EMCY"},
    {"PositionReport", MakeFrame(0x181, {1, 2, 3, 4, 5, 6, 7, 8}), Side::kDrives, "TPDO1"},
    {"SetPoint", MakeFrame(0x202, {0, 0, 1, 0}), Side::kBase, "RPDO1"},
    {"FaultReport", MakeFrame(0x482, {0, 0, 0x37, 0x02}), Side::kDrives, "TPDO4"},
    {"SdoRequest", MakeFrame(0x601, {0x40, 0x41, 0x60, 0, 0, 0, 0, 0}), Side::kBase, "SDO request"},
    {"SdoAnswer", MakeFrame(0x581, {0x4B, 0x41, 0x60, 0, 0x37, 0x02, 0, 0}), Side::kDrives, "SDO answer"},
    {"DriveHeartbeat", MakeFrame(0x702, {0x05}), Side::kDrives, "heartbeat"},
    // A node that is none of the drives: the base's own heartbeat.
    {"BaseHeartbeat", MakeFrame(0x77F, {0x05}), Side::kBase, "heartbeat"},
    {"ExtendedIdentifier", Extended(0x18FF50E5), Side::kOther, "other"},
};
INSTANTIATE_TEST_SUITE_P(Frames, BusLoadSide, testing::ValuesIn(kSideCases), axlebus_test::CaseName());

TEST(BusLoad, CountsOnlyInsideAWindow) {
  BusLoad load({1});
  load.Count(MakeFrame(0x181, {1}));
  load.Start();
  load.Count(MakeFrame(0x201, {1}));
  BusLoad::Window window = load.Stop();
  load.Count(MakeFrame(0x181, {1}));
  EXPECT_DOUBLE_EQ(window.frames_per_s() * window.seconds, 1);
  EXPECT_EQ(window.from_drives.frames_per_s, 0);
}

}  // namespace
