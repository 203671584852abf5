// The readable text of CANopen frames (drive_sim's frame trace, canopen_demo and
// canopen_dump print it) and the PDOs of each make read as the bases map them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "drive_sim/frame_text.h"
#include "drive_sim/make.h"
#include "drive_sim/pdo_decoder.h"
#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"

namespace {

using axlebus_test::MakeFrame;

can_frame Flags(can_frame frame, canid_t flags) {
  frame.can_id |= flags;
  return frame;
}

struct TextCase {
  const char* name;
  can_frame frame;
  const char* hex;
  const char* text;
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.hex; }

class FrameText : public testing::TestWithParam<TextCase> {};

TEST_P(FrameText, HexAndMeaning) {
  EXPECT_EQ(drive_sim::FrameHex(GetParam().frame), GetParam().hex);
  EXPECT_EQ(drive_sim::DescribeFrame(GetParam().frame), GetParam().text);
}

const TextCase kTextCases[] = {
    {"nmt_start_node", MakeFrame(0x000, {0x01, 0x03}), "000 [2] 01 03", "NMT start node 3"},
    {"nmt_stop_all", MakeFrame(0x000, {0x02, 0x00}), "000 [2] 02 00", "NMT stop all nodes"},
    {"nmt_pre_operational", MakeFrame(0x000, {0x80, 0x01}), "000 [2] 80 01", "NMT enter pre-operational node 1"},
    {"nmt_reset_node", MakeFrame(0x000, {0x81, 0x00}), "000 [2] 81 00", "NMT reset all nodes"},
    {"nmt_reset_communication", MakeFrame(0x000, {0x82, 0x02}), "000 [2] 82 02", "NMT reset communication node 2"},
    {"nmt_unknown_command", MakeFrame(0x000, {0x05, 0x02}), "000 [2] 05 02", "NMT command 0x05 node 2"},
    {"nmt_short", MakeFrame(0x000, {0x01}), "000 [1] 01", "NMT: short frame"},
    {"heartbeat_boot_up", MakeFrame(0x701, {0x00}), "701 [1] 00", "heartbeat node 1: boot-up"},
    {"heartbeat_pre_operational", MakeFrame(0x702, {0x7F}), "702 [1] 7F", "heartbeat node 2: pre-operational"},
    {"heartbeat_operational", MakeFrame(0x703, {0x05}), "703 [1] 05", "heartbeat node 3: operational"},
    {"heartbeat_stopped", MakeFrame(0x704, {0x04}), "704 [1] 04", "heartbeat node 4: stopped"},
    {"heartbeat_unknown_state", MakeFrame(0x705, {0x33}), "705 [1] 33", "heartbeat node 5: state 0x33"},
    {"heartbeat_empty", MakeFrame(0x706, {}), "706 [0]", "heartbeat node 6: empty"},
    {"sdo_download_2_bytes", MakeFrame(0x601, {0x2B, 0x17, 0x10, 0x00, 0xF4, 0x01, 0x00, 0x00}),
     "601 [8] 2B 17 10 00 F4 01 00 00", "SDO request node 1: download 0x1017:00 = 500 (2 bytes)"},
    {"sdo_download_1_byte_ignores_the_rest", MakeFrame(0x601, {0x2F, 0x60, 0x60, 0x00, 0x03, 0xAA, 0xBB, 0xCC}),
     "601 [8] 2F 60 60 00 03 AA BB CC", "SDO request node 1: download 0x6060:00 = 3 (1 byte)"},
    {"sdo_download_without_size", MakeFrame(0x601, {0x22, 0x40, 0x60, 0x00, 0x0F, 0x00, 0x00, 0x00}),
     "601 [8] 22 40 60 00 0F 00 00 00", "SDO request node 1: download 0x6040:00 = 15 (size not given)"},
    {"sdo_download_segmented", MakeFrame(0x601, {0x21, 0x08, 0x10, 0x00, 0x0A, 0x00, 0x00, 0x00}),
     "601 [8] 21 08 10 00 0A 00 00 00", "SDO request node 1: download 0x1008:00 segmented, 10 bytes"},
    {"sdo_upload_request", MakeFrame(0x602, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0}), "602 [8] 40 41 60 00 00 00 00 00",
     "SDO request node 2: upload 0x6041:00"},
    {"sdo_upload_request_with_reserved_bits", MakeFrame(0x601, {0x43, 0x3F, 0x60, 0x00, 0, 0, 0, 0}),
     "601 [8] 43 3F 60 00 00 00 00 00", "SDO request node 1: upload 0x603F:00 (command 0x43)"},
    {"sdo_download_mapping_entry_also_in_hex", MakeFrame(0x601, {0x23, 0x00, 0x16, 0x01, 0x20, 0x01, 0xFF, 0x60}),
     "601 [8] 23 00 16 01 20 01 FF 60", "SDO request node 1: download 0x1600:01 = 1627324704 (0x60FF0120, 4 bytes)"},
    {"sdo_upload_answer", MakeFrame(0x582, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0x00, 0x00}),
     "582 [8] 4B 41 60 00 37 02 00 00", "SDO answer node 2: upload 0x6041:00 = 567 (2 bytes)"},
    {"sdo_download_confirmed", MakeFrame(0x581, {0x60, 0x17, 0x10, 0x00, 0, 0, 0, 0}),
     "581 [8] 60 17 10 00 00 00 00 00", "SDO answer node 1: download confirmed 0x1017:00"},
    {"sdo_abort_no_object", MakeFrame(0x581, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x06}),
     "581 [8] 80 00 20 00 00 00 02 06",
     "SDO answer node 1: abort 0x2000:00 code 0x06020000 (object does not exist in the object dictionary)"},
    {"sdo_abort_no_sub_index", MakeFrame(0x581, {0x80, 0x00, 0x18, 0x09, 0x11, 0x00, 0x09, 0x06}),
     "581 [8] 80 00 18 09 11 00 09 06",
     "SDO answer node 1: abort 0x1800:09 code 0x06090011 (sub-index does not exist)"},
    {"sdo_abort_device_state", MakeFrame(0x583, {0x80, 0x10, 0x10, 0x01, 0x22, 0x00, 0x00, 0x08}),
     "583 [8] 80 10 10 01 22 00 00 08",
     "SDO answer node 3: abort 0x1010:01 code 0x08000022 (data cannot be transferred or stored to the application "
     "because of the present device state)"},
    {"sdo_abort_unlisted_code", MakeFrame(0x581, {0x80, 0x00, 0x20, 0x00, 0x78, 0x56, 0x34, 0x12}),
     "581 [8] 80 00 20 00 78 56 34 12", "SDO answer node 1: abort 0x2000:00 code 0x12345678 (not a CiA 301 code)"},
    {"sdo_abort_by_the_client", MakeFrame(0x601, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x04, 0x05}),
     "601 [8] 80 00 20 00 00 00 04 05", "SDO request node 1: abort 0x2000:00 code 0x05040000 (SDO protocol timed out)"},
    {"sdo_short", MakeFrame(0x601, {0x40, 0x41}), "601 [2] 40 41", "SDO request node 1: short SDO frame"},
    {"tpdo1", MakeFrame(0x181, {1, 2, 3, 4}), "181 [4] 01 02 03 04", "TPDO1 node 1"},
    {"tpdo4", MakeFrame(0x482, {}), "482 [0]", "TPDO4 node 2"},
    {"rpdo1", MakeFrame(0x201, {0, 0, 0, 0}), "201 [4] 00 00 00 00", "RPDO1 node 1"},
    {"rpdo4", MakeFrame(0x57F, {1}), "57F [1] 01", "RPDO4 node 127"},
    {"emergency_no_error", MakeFrame(0x081, {0, 0, 0, 0, 0, 0, 0, 0}), "081 [8] 00 00 00 00 00 00 00 00",
     "emergency node 1: error 0x0000 (no error or error reset), register 0x00, manufacturer 00 00 00 00 00"},
    {"emergency_over_current", MakeFrame(0x082, {0x10, 0x23, 0x03, 0xDE, 0xAD}), "082 [5] 10 23 03 DE AD",
     "emergency node 2: error 0x2310 (current), register 0x03, manufacturer DE AD"},
    {"emergency_heartbeat", MakeFrame(0x083, {0x30, 0x81, 0x11}), "083 [3] 30 81 11",
     "emergency node 3: error 0x8130 (heartbeat or life guard event), register 0x11"},
    {"emergency_short", MakeFrame(0x084, {0x10}), "084 [1] 10", "emergency node 4: short frame"},
    {"sync", MakeFrame(0x080, {}), "080 [0]", "SYNC"},
    {"sync_counter", MakeFrame(0x080, {7}), "080 [1] 07", "SYNC counter 7"},
    // 12:00:00.250 on 1 January 2000: 43,200,250 ms after midnight, 5,844 days after 1984.
    {"time", MakeFrame(0x100, {0xFA, 0x2E, 0x93, 0x02, 0xD4, 0x16}), "100 [6] FA 2E 93 02 D4 16",
     "TIME 2000-01-01 12:00:00.250"},
    {"time_short", MakeFrame(0x100, {1, 2}), "100 [2] 01 02", "TIME: short frame"},
    {"remote_heartbeat_is_node_guarding", Flags(MakeFrame(0x701, {}), CAN_RTR_FLAG), "701 [0] R",
     "node guarding request node 1"},
    {"remote_tpdo", Flags(MakeFrame(0x281, {}), CAN_RTR_FLAG), "281 [0] R", "remote request TPDO2 node 1"},
    {"extended_identifier", Flags(MakeFrame(0x18FF0601, {1, 2}), CAN_EFF_FLAG), "18FF0601 [2] 01 02",
     "extended frame (not CANopen)"},
    {"other_identifier", MakeFrame(0x7E5, {0x04, 0x01}), "7E5 [2] 04 01", "frame"},
};
INSTANTIATE_TEST_SUITE_P(Cases, FrameText, testing::ValuesIn(kTextCases), axlebus_test::CaseName());

TEST(FrameNode, TheNodeOfEachServiceAndNoneForBroadcasts) {
  EXPECT_EQ(drive_sim::FrameNode(MakeFrame(0x000, {0x01, 0x03})), 3);
  EXPECT_EQ(drive_sim::FrameNode(MakeFrame(0x000, {0x01, 0x00})), -1);
  EXPECT_EQ(drive_sim::FrameNode(MakeFrame(0x080, {})), -1);
  EXPECT_EQ(drive_sim::FrameNode(MakeFrame(0x100, {1, 2, 3, 4, 5, 6})), -1);
  EXPECT_EQ(drive_sim::FrameNode(MakeFrame(0x082, {0, 0, 0})), 2);
  EXPECT_EQ(drive_sim::FrameNode(MakeFrame(0x600, {0x40, 0, 0x10, 0})), 0);
  EXPECT_EQ(drive_sim::FrameNode(MakeFrame(0x5FF, {})), 127);
  EXPECT_EQ(drive_sim::FrameNode(MakeFrame(0x3FE, {})), 126);  // TPDO3 of node 126
  EXPECT_EQ(drive_sim::FrameNode(Flags(MakeFrame(0x601, {}), CAN_EFF_FLAG)), -1);
}

// Two reports of a node 100 ms apart: the second carries the speed between them.
struct PdoCase {
  const char* name;
  const char* make;
  can_frame first, second;
  const char* first_text;
  const char* second_text;
};
void PrintTo(const PdoCase& c, std::ostream* out) { *out << c.make << " " << axlebus_test::Hex(c.first); }

class MakePdos : public testing::TestWithParam<PdoCase> {};

TEST_P(MakePdos, ReadAsTheBasesMapThem) {
  const auto* make = drive_sim::FindMake(GetParam().make);
  ASSERT_NE(make, nullptr);
  drive_sim::PdoDecoder decoder(*make, 10000);
  EXPECT_EQ(decoder.Describe(GetParam().first, 1.0), GetParam().first_text);
  EXPECT_EQ(decoder.Describe(GetParam().second, 1.1), GetParam().second_text);
}

const PdoCase kPdoCases[] = {
    // 4096 counts per revolution: 410 counts in 0.1 s are 60 rpm (60.06).
    {"zl_positions_and_speeds", "zl", MakeFrame(0x181, {0, 0, 0, 0, 0, 0, 0, 0}),
     MakeFrame(0x181, {0x9A, 0x01, 0, 0, 0x66, 0xFE, 0xFF, 0xFF}), "left 0 counts, right 0 counts",
     "left 410 counts (60.1 rpm), right -410 counts (-60.1 rpm)"},
    {"zl_set_points_and_status_words", "zl", MakeFrame(0x201, {0x3C, 0, 0, 0, 0xC4, 0xFF, 0xFF, 0xFF}),
     MakeFrame(0x481, {0, 0, 0, 0, 0x37, 0x02, 0x37, 0x42}),
     "left set-point 60 (60.0 rpm), right set-point -60 (-60.0 rpm)", "error codes 0x00000000, statuswords 0x42370237"},
    // Kinco at 10000 counts per revolution: a set-point unit is 1/2730 rpm; positions wrap.
    {"kinco_set_point_and_status", "kinco", MakeFrame(0x202, {0x90, 0xAA, 0x01, 0x00}),
     MakeFrame(0x482, {0, 0, 0x37, 0x02, 0x01, 0x00}), "set-point 109200 (40.0 rpm)",
     "error code 0x0000, statusword 0x0237, inputs 0x0001"},
    {"kinco_position_across_the_wrap", "kinco", MakeFrame(0x182, {0xFF, 0xFF, 0xFF, 0x7F}),
     MakeFrame(0x182, {0xE7, 0x02, 0x00, 0x80}), "position 2147483647 counts",
     "position -2147482905 counts (44.6 rpm)"},
    {"tt_set_point_in_tenths", "tt", MakeFrame(0x201, {0x58, 0x02, 0, 0}), MakeFrame(0x181, {0, 0x80, 0, 0}),
     "set-point 600 (60.0 rpm)", "position 32768 counts"},
    {"hls_set_point_in_tenths", "hls", MakeFrame(0x201, {0xA8, 0xFD, 0xFF, 0xFF}), MakeFrame(0x181, {0, 0, 0, 0}),
     "set-point -600 (-60.0 rpm)", "position 0 counts"},
    {"amps_factory_report", "amps", MakeFrame(0x181, {0x37, 0x02, 0xF6, 0xFF, 0, 0, 0, 0}),
     MakeFrame(0x181, {0x37, 0x02, 0x0A, 0x00, 0x9A, 0x01, 0, 0}), "statusword 0x0237, torque -10, position 0 counts",
     "statusword 0x0237, torque 10, position 410 counts (60.1 rpm)"},
    // Frames the layout does not cover, and a report cut short.
    {"amps_frames_outside_the_layout", "amps", MakeFrame(0x201, {1, 2, 3, 4}), MakeFrame(0x181, {0x37, 0x02}), "",
     "statusword 0x0237, torque missing (frame of 2 bytes)"},
    {"zl_not_a_pdo", "zl", MakeFrame(0x581, {0x60, 0, 0, 0, 0, 0, 0, 0}), Flags(MakeFrame(0x181, {}), CAN_RTR_FLAG), "",
     ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, MakePdos, testing::ValuesIn(kPdoCases), axlebus_test::CaseName());

}  // namespace
