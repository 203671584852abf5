// The identifiers and the decoder of heartbeats and drive reports, against frames written
// by hand.
#include "axlebus/canopen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"

namespace {

using axlebus_test::MakeFrame;

// --- identifiers ---

TEST(CanopenIds, NamedIdentifiersOfANode) {
  EXPECT_EQ(canopen::Tpdo1Id(1), 0x181u);
  EXPECT_EQ(canopen::Rpdo1Id(4), 0x204u);
  EXPECT_EQ(canopen::Tpdo4Id(127), 0x4FFu);
  EXPECT_EQ(canopen::SdoAnswerId(0), 0x580u);
  EXPECT_EQ(canopen::SdoRequestId(2), 0x602u);
  EXPECT_EQ(canopen::HeartbeatId(127), 0x77Fu);
}

struct NodeCase {
  const char* name;
  unsigned int base;
  canid_t id;
  std::optional<std::uint8_t> node;
};
void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

class NodeOfId : public testing::TestWithParam<NodeCase> {};

TEST_P(NodeOfId, OnlyTheBasePlusASevenBitNode) {
  const NodeCase& c = GetParam();
  EXPECT_EQ(canopen::NodeOf(c.base, c.id), c.node);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeOfId,
    testing::Values(NodeCase{"heartbeat_node_0", 0x700, 0x700, 0}, NodeCase{"heartbeat_node_1", 0x700, 0x701, 1},
                    NodeCase{"heartbeat_node_127", 0x700, 0x77F, 127},
                    NodeCase{"below_heartbeats", 0x700, 0x6FF, std::nullopt},
                    NodeCase{"above_heartbeats", 0x700, 0x780, std::nullopt}, NodeCase{"tpdo1_node_0", 0x180, 0x180, 0},
                    NodeCase{"tpdo1_node_127", 0x180, 0x1FF, 127},
                    NodeCase{"tpdo2_is_no_tpdo1", 0x180, 0x281, std::nullopt},
                    NodeCase{"tpdo4_node_1", 0x480, 0x481, 1}, NodeCase{"tpdo4_node_127", 0x480, 0x4FF, 127},
                    NodeCase{"sdo_answer_is_no_tpdo4", 0x480, 0x581, std::nullopt},
                    NodeCase{"rpdo4_is_no_tpdo4", 0x480, 0x501, std::nullopt},
                    NodeCase{"extended_frame", 0x700, 0x701 | CAN_EFF_FLAG, std::nullopt},
                    NodeCase{"remote_frame", 0x700, 0x701 | CAN_RTR_FLAG, std::nullopt},
                    NodeCase{"extended_id_bits_above_11", 0x700, 0x1701, std::nullopt}),
    axlebus_test::CaseName());

// --- heartbeats ---

struct HeartbeatCase {
  const char* name;
  can_frame frame;
  bool decoded;
  std::uint8_t node;
  std::uint8_t state;
};
void PrintTo(const HeartbeatCase& c, std::ostream* os) { *os << c.name; }

class Heartbeats : public testing::TestWithParam<HeartbeatCase> {};

TEST_P(Heartbeats, Decode) {
  const HeartbeatCase& c = GetParam();
  const std::optional<canopen::Heartbeat> beat = canopen::DecodeHeartbeat(c.frame);
  ASSERT_EQ(beat.has_value(), c.decoded);
  if (!beat) return;
  EXPECT_EQ(beat->node, c.node);
  EXPECT_EQ(beat->state, c.state);
  // The same through the form the monitors call.
  const auto again = canopen::DecodeHeartbeat(c.frame.can_id, c.frame.data, c.frame.can_dlc);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->node, c.node);
  EXPECT_EQ(again->state, c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Heartbeats,
    testing::Values(
        HeartbeatCase{"boot_up", MakeFrame(0x701, {0x00}), true, 1, canopen::kNmtStateBootUp},
        HeartbeatCase{"stopped", MakeFrame(0x702, {0x04}), true, 2, canopen::kNmtStateStopped},
        HeartbeatCase{"operational", MakeFrame(0x703, {0x05}), true, 3, canopen::kNmtStateOperational},
        HeartbeatCase{"pre_operational", MakeFrame(0x77F, {0x7F}), true, 127, canopen::kNmtStatePreOperational},
        HeartbeatCase{"axis_0", MakeFrame(0x700, {0x05}), true, 0, 0x05},
        HeartbeatCase{"unknown_state_kept_as_sent", MakeFrame(0x704, {0x85}), true, 4, 0x85},
        HeartbeatCase{"longer_frame_reads_first_byte", MakeFrame(0x705, {0x05, 0xFF, 0xFF}), true, 5, 0x05},
        HeartbeatCase{"empty_is_no_boot_up", MakeFrame(0x701, {}), false, 0, 0},
        HeartbeatCase{"emergency_id", MakeFrame(0x081, {0x00}), false, 0, 0},
        HeartbeatCase{"sdo_request_id", MakeFrame(0x67F, {0x00}), false, 0, 0},
        HeartbeatCase{"above_the_range", MakeFrame(0x780, {0x00}), false, 0, 0},
        HeartbeatCase{"extended_with_heartbeat_bits", MakeFrame(0x701 | CAN_EFF_FLAG, {0x00}), false, 0, 0}),
    axlebus_test::CaseName());

TEST(HeartbeatState, OnlyWithItsByte) {
  const unsigned char bytes[1] = {0x7F};
  EXPECT_EQ(canopen::HeartbeatState(bytes, 1), std::optional<std::uint8_t>(0x7F));
  EXPECT_EQ(canopen::HeartbeatState(bytes, 0), std::nullopt);
}

// --- reports ---

TEST(Reports, IdentifierAndLength) {
  const can_frame tpdo4 = MakeFrame(0x4FF, {0x01, 0x02, 0x03});
  const auto report = canopen::DecodeReport(canopen::kTpdo4Base, tpdo4);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->node, 127);
  EXPECT_EQ(report->len, 3);
  EXPECT_TRUE(report->Carries(3));
  EXPECT_FALSE(report->Carries(4));
  EXPECT_EQ(report->Unsigned16(2), 0x0003);  // bytes beyond the frame read as zero
  EXPECT_FALSE(canopen::DecodeReport(canopen::kTpdo4Base, MakeFrame(0x181, {1, 2, 3, 4})));
  EXPECT_FALSE(canopen::DecodeReport(canopen::kTpdo1Base, MakeFrame(0x481, {1, 2, 3, 4})));
  const auto empty = canopen::DecodeReport(canopen::kTpdo1Base, MakeFrame(0x180, {}));
  ASSERT_TRUE(empty);  // a short report is still a report; its length is the caller's to judge
  EXPECT_EQ(empty->node, 0);
  EXPECT_FALSE(empty->Carries(1));
}

struct FieldCase {
  const char* name;
  can_frame frame;
  unsigned int offset;
  std::uint16_t u16;
  std::int16_t s16;
  std::uint32_t u32;
  std::int32_t s32;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class ReportFields : public testing::TestWithParam<FieldCase> {};

TEST_P(ReportFields, LittleEndianWithSign) {
  const FieldCase& c = GetParam();
  const auto report = canopen::DecodeReport(canopen::kTpdo1Base, c.frame);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->Unsigned16(c.offset), c.u16);
  EXPECT_EQ(report->Signed16(c.offset), c.s16);
  EXPECT_EQ(report->Unsigned32(c.offset), c.u32);
  EXPECT_EQ(report->Signed32(c.offset), c.s32);
  // The byte helpers agree with the report's accessors where the frame holds the bytes.
  EXPECT_EQ(canopen::Little16(c.frame.data + c.offset), c.u16);
  EXPECT_EQ(canopen::LittleSigned16(c.frame.data + c.offset), c.s16);
  if (c.offset + 4 <= sizeof(c.frame.data)) {
    EXPECT_EQ(canopen::Little32(c.frame.data + c.offset), c.u32);
    EXPECT_EQ(canopen::LittleSigned32(c.frame.data + c.offset), c.s32);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFields,
    testing::Values(FieldCase{"zero", MakeFrame(0x181, {0, 0, 0, 0, 0, 0, 0, 0}), 0, 0, 0, 0, 0},
                    FieldCase{"low_byte_first", MakeFrame(0x181, {0x34, 0x12, 0x78, 0x56}), 0, 0x1234, 0x1234,
                              0x56781234u, 0x56781234},
                    FieldCase{"minus_one", MakeFrame(0x181, {0xFF, 0xFF, 0xFF, 0xFF}), 0, 0xFFFF, -1, 0xFFFFFFFFu, -1},
                    FieldCase{"most_negative", MakeFrame(0x181, {0x00, 0x80, 0x00, 0x80}), 0, 0x8000, INT16_MIN,
                              0x80008000u, static_cast<std::int32_t>(0x80008000u)},
                    FieldCase{"most_positive", MakeFrame(0x181, {0xFF, 0x7F, 0xFF, 0x7F}), 0, 0x7FFF, INT16_MAX,
                              0x7FFF7FFFu, 0x7FFF7FFF},
                    FieldCase{"int32_min", MakeFrame(0x181, {0x00, 0x00, 0x00, 0x80}), 0, 0x0000, 0, 0x80000000u,
                              INT32_MIN},
                    FieldCase{"second_half_of_eight", MakeFrame(0x181, {0, 0, 0, 0, 0x18, 0xFC, 0xFF, 0xFF}), 4, 0xFC18,
                              -1000, 0xFFFFFC18u, -1000},
                    // Four bytes from byte 6 run past the frame: the two beyond it read as zero.
                    FieldCase{"last_word_of_eight", MakeFrame(0x181, {0, 0, 0, 0, 0, 0, 0x37, 0x82}), 6, 0x8237, -32201,
                              0x00008237u, 0x8237}),
    axlebus_test::CaseName());

}  // namespace
