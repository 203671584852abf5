#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "axlebus/driver_common.h"
#include "test_kit/bare_driver.h"
#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"
#include "test_kit/tries.h"

using namespace std::chrono_literals;
using axlebus_test::BusPeer;
using axlebus_test::Hex;
using axlebus_test::TestBus;

namespace {

using axlebus_test::BareDriver;

// Answers SDO requests as a script says: one command specifier and data per request,
// or silence.
struct Script {
  std::optional<unsigned char> answer;
  unsigned int data = 0;
};

class ServicesTest : public testing::Test {
 protected:
  void Answer(Script script) {
    peer.SetHandler([script](const can_frame& request, BusPeer& self) {
      if ((request.can_id & ~0x7Fu) != 0x600 || !script.answer) return;
      const unsigned d = script.data;
      self.Send(0x580 + (request.can_id & 0x7F),
                {*script.answer, request.data[1], request.data[2], request.data[3], static_cast<unsigned char>(d),
                 static_cast<unsigned char>(d >> 8), static_cast<unsigned char>(d >> 16),
                 static_cast<unsigned char>(d >> 24)});
    });
  }

  TestBus bus;
  BusPeer peer;
  BareDriver driver{"can0"};
};

struct ExchangeCase {
  const char* name;
  unsigned char request;
  std::optional<unsigned char> answer;
  bool confirmed;
};
void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

class ConfirmedExchange : public ServicesTest, public testing::WithParamInterface<ExchangeCase> {};

TEST_P(ConfirmedExchange, JudgedByCommandSpecifier) {
  const ExchangeCase& c = GetParam();
  Answer({c.answer, 0x11223344});
  unsigned int answer = 0xDEADBEEF;
  auto exchange = [&] { return driver.SdoWriteWithFeedbackData(0x605, c.request, 0x6040, 0, 0x0F, &answer); };
  bool result = c.confirmed ? SUCCEEDS(exchange()) : exchange();
  // A refused answer that missed its 5 ms window reads as no answer (data 0): ask again,
  // since it is the judging of the answer that is under test here.
  for (int i = 1; i < 3 && !c.confirmed && c.answer && answer == 0; ++i) result = exchange();
  EXPECT_EQ(result, c.confirmed);
  EXPECT_EQ(answer, c.answer ? 0x11223344u : 0u);
  auto request = peer.Expect(0x605);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->can_dlc, 8);
  EXPECT_EQ(request->data[0], c.request);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmedExchange,
    testing::Values(
        ExchangeCase{"write_2_bytes", 0x2B, 0x60, true}, ExchangeCase{"write_1_byte", 0x2F, 0x60, true},
        ExchangeCase{"write_3_bytes", 0x27, 0x60, true}, ExchangeCase{"write_4_bytes", 0x23, 0x60, true},
        ExchangeCase{"write_aborted", 0x2B, 0x80, false}, ExchangeCase{"write_unanswered", 0x2B, std::nullopt, false},
        ExchangeCase{"write_answered_as_a_read", 0x2B, 0x43, false}, ExchangeCase{"read_4_bytes", 0x40, 0x43, true},
        ExchangeCase{"read_3_bytes", 0x40, 0x47, true}, ExchangeCase{"read_2_bytes", 0x40, 0x4B, true},
        ExchangeCase{"read_1_byte", 0x40, 0x4F, true}, ExchangeCase{"read_answered_as_a_write", 0x40, 0x60, false},
        ExchangeCase{"read_aborted", 0x40, 0x80, false}, ExchangeCase{"write_of_unstated_size", 0x22, 0x60, false},
        ExchangeCase{"request_that_is_no_request", 0x41, 0x43, false}),
    axlebus_test::CaseName());

TEST_F(ServicesTest, RequestCarriesFullLittleEndianValue) {
  Answer({0x60});
  EXPECT_TRUE(SUCCEEDS(driver.SdoWriteWithFeedback(0x601, 0x2F, 0x6060, 0x00, 0x12345678)));
  auto request = peer.Expect(0x601);
  ASSERT_TRUE(request);
  EXPECT_EQ(Hex(*request), "601 [8] 2F 60 60 00 78 56 34 12");
}

TEST_F(ServicesTest, ExchangeEmptiesQueueAndClearsFilterAfterwards) {
  peer.Send(0x181, {1});
  peer.Send(0x182, {2});
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(driver.GetReadQueueSize(), 2);
  const can_filter pdo_only{0x181, 0x7FF};
  driver.CanFiltersConfig(&pdo_only, sizeof(pdo_only));
  Answer({0x60});
  EXPECT_TRUE(SUCCEEDS(driver.SdoWriteWithFeedback(0x601, 0x2B, 0x1017, 0, 500)));
  peer.Send(0x283, {3});  // the caller's filter is not restored
  std::this_thread::sleep_for(50ms);
  // The answer was taken and what was queued before dropped. Only a late answer to a try
  // that missed its window (a loaded machine) may come before the new frame.
  CanFrame frame{};
  while (driver.GetCanFrame(frame) && frame.can_id == 0x581) {
  }
  EXPECT_EQ(frame.can_id, 0x283u);
  EXPECT_EQ(driver.GetReadQueueSize(), 0);
}

struct PeriodCase {
  const char* name;
  std::optional<unsigned char> answer;
  unsigned int data;
  unsigned short period;
};
void PrintTo(const PeriodCase& c, std::ostream* out) { *out << c.name; }

class ReportPeriod : public ServicesTest, public testing::WithParamInterface<PeriodCase> {};

TEST_P(ReportPeriod, OnlyFourAndTwoByteAnswersCount) {
  Answer({GetParam().answer, GetParam().data});
  const unsigned short want = GetParam().period;
  EXPECT_TRUE(SUCCEEDS(driver.GetTpdo0Period(3) == want));
  auto request = peer.Expect(0x603);
  ASSERT_TRUE(request);
  EXPECT_EQ(Hex(*request), "603 [8] 40 00 18 05 00 00 00 00");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPeriod,
    testing::Values(PeriodCase{"two_bytes", 0x4B, 20, 20}, PeriodCase{"four_bytes_low_half", 0x43, 0x12340032, 0x0032},
                    PeriodCase{"one_byte_refused", 0x4F, 20, 0}, PeriodCase{"three_bytes_refused", 0x47, 20, 0},
                    PeriodCase{"aborted", 0x80, 20, 0}, PeriodCase{"unanswered", std::nullopt, 0, 0}),
    axlebus_test::CaseName());

TEST_F(ServicesTest, IsActivedMeansTheControlwordUploadWasAnswered) {
  Answer({0x4B, 0x000F});
  EXPECT_TRUE(SUCCEEDS(driver.IsActived(2)));
  EXPECT_EQ(Hex(*peer.Expect(0x602)), "602 [8] 40 40 60 00 00 00 00 00");
  Answer({std::nullopt});
  EXPECT_FALSE(driver.IsActived(2));
}

TEST_F(ServicesTest, NmtCommands) {
  // The 10 ms between the two commands is measured at the sender: arrival times at the peer
  // carry the machine's scheduling delays and can bring two frames closer together.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver.ResetNode(4));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);
  auto reset = peer.Expect(0x000);
  auto preop = peer.Expect(0x000);
  ASSERT_TRUE(reset && preop);
  EXPECT_EQ(Hex(*reset), "000 [2] 81 04");
  EXPECT_EQ(Hex(*preop), "000 [2] 80 04");

  driver.StartNode(6);
  EXPECT_EQ(Hex(*peer.Expect(0x000)), "000 [2] 01 06");
  driver.StartAllNode();
  EXPECT_EQ(Hex(*peer.Expect(0x000)), "000 [2] 01 00");
  EXPECT_TRUE(driver.SetHeartbeatPacket(3, 500));
  EXPECT_EQ(Hex(*peer.Expect(0x603)), "603 [8] 2B 17 10 00 F4 01 00 00");
}

TEST_F(ServicesTest, ResetFailsWhenTheBusRefusesWrites) {
  ASSERT_EQ(bus.hub().SetWriteFailure("localhost", true), 1u);
  EXPECT_FALSE(driver.ResetNode(4));
  ASSERT_EQ(bus.hub().SetWriteFailure("localhost", false), 1u);
}

TEST_F(ServicesTest, BaseSlotsSendNothing) {
  DriverCommon& base = driver;
  EXPECT_FALSE(base.SetSpeed(1, 100));
  EXPECT_FALSE(base.SetSpeed(1, 100, 100));
  EXPECT_FALSE(base.SetSpeed(1, 1, 2, 3, 4));
  unsigned char node = 9;
  double rpm = 1.5, rpm2 = 2.5, rpm3 = 3.5, rpm4 = 4.5;
  int enc = 7, enc2 = 8, enc3 = 9, enc4 = 10;
  EXPECT_FALSE(base.GetSpeed(node, rpm, enc));
  EXPECT_FALSE(base.GetSpeed(node, rpm, enc, rpm2, enc2));
  EXPECT_FALSE(base.GetSpeed(node, rpm, enc, rpm2, enc2, rpm3, enc3, rpm4, enc4));
  EXPECT_EQ(node, 9);
  EXPECT_EQ(rpm, 1.5);
  EXPECT_EQ(enc4, 10);
  EXPECT_FALSE(base.ClearDriverError(1));
  EXPECT_FALSE(base.ResetEmergencyStatus(1));
  EXPECT_FALSE(base.CheckReportPeriod(1));
  EXPECT_TRUE(base.Init(1, 10));
  EXPECT_TRUE(base.Init(1, 2, 10));
  EXPECT_EQ(base.pdo_period, 10);
  EXPECT_FALSE(peer.WaitCount(1, 100ms));
}

TEST_F(ServicesTest, ReadDataForms) {
  unsigned int id = 77;
  unsigned char data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  unsigned char len = 5;
  EXPECT_FALSE(driver.ReadData(&id, data, &len));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(data[0], 9);

  peer.Send(0x481, {0xA1, 0xA2, 0xA3});
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(driver.ReadData(&id, data, &len));
  EXPECT_EQ(id, 0x481u);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(data[2], 0xA3);
  EXPECT_EQ(data[3], 9);

  unsigned int cob = 1, value = 1;
  unsigned char command = 1, sub = 1;
  unsigned short index = 1;
  driver.SdoRead(&cob, &command, &index, &sub, &value);  // empty queue: all zero
  EXPECT_EQ(cob + command + index + sub + value, 0u);
  peer.Send(0x585, {0x4F, 0x00, 0x18, 0x05, 0x14});  // short frame: the rest reads 0
  std::this_thread::sleep_for(50ms);
  driver.SdoRead(&cob, &command, &index, &sub, &value);
  EXPECT_EQ(cob, 0x585u);
  EXPECT_EQ(index, 0x1800);
  EXPECT_EQ(sub, 5);
  EXPECT_EQ(value, 0x14u);
}

}  // namespace
