// The frames each make of drive puts on the bus while a base brings it up and drives it,
// byte for byte. The peer confirms every SDO request at once, so the steps run their
// successful path; every step here sends the same frames whatever the answers say, so
// the record does not depend on how fast the answers come back. A change to what goes
// on the bus shows up here as a changed line.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "axlebus/amps_driver.h"
#include "axlebus/hls_driver.h"
#include "axlebus/kinco_driver.h"
#include "axlebus/tt_driver.h"
#include "axlebus/zl_driver.h"
#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"

using namespace std::chrono_literals;
using axlebus_test::BusPeer;
using axlebus_test::Hex;
using axlebus_test::TestBus;

namespace {

// Answers an SDO request (0x600 + node) from its answer identifier (0x580 + node): a
// download is confirmed, an upload gets the value 0 in four bytes.
void ConfirmSdo(const can_frame& request, BusPeer& peer) {
  if (request.can_id < 0x600 || request.can_id > 0x67F || request.can_dlc != 8) return;
  const unsigned char command = request.data[0];
  const bool download = command == 0x2F || command == 0x2B || command == 0x27 || command == 0x23;
  peer.Send(
      axlebus_test::MakeFrame(request.can_id - 0x80, {static_cast<unsigned char>(download ? 0x60 : 0x43),
                                                      request.data[1], request.data[2], request.data[3], 0, 0, 0, 0}));
}

struct BringUpCase {
  const char* name;
  std::function<std::unique_ptr<DriverCommon>()> create;
  std::function<void(DriverCommon&)> steps;
  std::vector<std::string> frames;  // as Hex() writes them, in the order sent
};
void PrintTo(const BringUpCase& c, std::ostream* os) { *os << c.name; }

std::vector<BringUpCase> Cases() {
  return {
      {"kinco",
       [] { return std::make_unique<KincoDriver>("can0", 10000); },
       [](DriverCommon& d) {
         d.Init(1, 10);
         d.ResetNode(1);
         d.EnableSpeedModeAndPdoMode(1, 10);
         d.StartNode(1);
         d.CheckStatus(1);
         d.GetTpdo0Period(1);
         d.SetSpeed(1, 100);
         d.SetSpeed(1, -100);
       },
       {
           "000 [2] 01 02",
           "601 [8] 2F 60 60 00 FD 00 00 00",
           "601 [8] 2B 40 60 00 06 00 00 00",
           "601 [8] 2B 40 60 00 07 00 00 00",
           "601 [8] 2B 40 60 00 0F 00 00 00",
           "601 [8] 2F 00 16 00 00 00 00 00",
           "601 [8] 23 00 16 01 20 00 FF 60",
           "601 [8] 2F 00 16 00 01 00 00 00",
           "601 [8] 2F 00 1A 00 00 00 00 00",
           "601 [8] 23 00 1A 01 20 00 63 60",
           "601 [8] 2F 00 1A 00 01 00 00 00",
           "601 [8] 2F 00 18 05 0A 00 00 00",
           "601 [8] 2F 00 18 03 0A 00 00 00",
           "601 [8] 2F 00 18 02 FE 00 00 00",
           "601 [8] 2F 03 1A 00 00 00 00 00",
           "601 [8] 23 03 1A 01 10 00 3F 60",
           "601 [8] 23 03 1A 02 10 00 41 60",
           "601 [8] 23 03 1A 03 10 0A 10 20",
           "601 [8] 2F 03 1A 00 03 00 00 00",
           "601 [8] 2B 03 18 05 D0 07 00 00",
           "601 [8] 2B 03 18 03 D0 07 00 00",
           "601 [8] 2F 03 18 02 FE 00 00 00",
           "601 [8] 2B 17 10 00 D0 07 00 00",
           "000 [2] 01 01",
           "601 [8] 40 41 60 00 00 00 00 00",
           "601 [8] 40 00 18 05 00 00 00 00",
           "201 [4] 68 2A 04 00",
           "201 [4] 98 D5 FB FF",
       }},
      {"zl",
       [] { return std::make_unique<ZlDriver>("can0"); },
       [](DriverCommon& d) {
         d.ActiveNode(1);
         d.ResetNode(1);
         d.EnableSpeedModeAndPdoMode(1, 10);
         d.StartAllNode();
         d.SaveAllParams(1);
         d.GetTpdo0Period(1);
         d.SetSpeed(1, 100, -50);
       },
       {
           "601 [8] 43 3F 60 00 00 00 00 00",
           "000 [2] 81 01",
           "000 [2] 80 01",
           "601 [8] 2B 12 20 01 C8 00 00 00",
           "601 [8] 2B 12 20 02 C8 00 00 00",
           "601 [8] 2B 14 20 01 96 00 00 00",
           "601 [8] 2B 14 20 02 96 00 00 00",
           "601 [8] 2B 15 20 01 2C 01 00 00",
           "601 [8] 2B 15 20 02 2C 01 00 00",
           "601 [8] 2B 16 20 01 2C 01 00 00",
           "601 [8] 2B 16 20 02 2C 01 00 00",
           "601 [8] 2B 0F 20 00 00 00 00 00",
           "601 [8] 2F 60 60 00 03 00 00 00",
           "601 [8] 23 83 60 01 00 00 00 00",
           "601 [8] 23 83 60 02 00 00 00 00",
           "601 [8] 23 84 60 01 00 00 00 00",
           "601 [8] 23 84 60 02 00 00 00 00",
           "601 [8] 2B 40 60 00 06 00 00 00",
           "601 [8] 2B 40 60 00 07 00 00 00",
           "601 [8] 2B 40 60 00 0F 00 00 00",
           "601 [8] 23 00 14 01 01 02 00 80",
           "601 [8] 2F 00 16 00 00 00 00 00",
           "601 [8] 23 00 16 01 20 01 FF 60",
           "601 [8] 23 00 16 02 20 02 FF 60",
           "601 [8] 2F 00 16 00 02 00 00 00",
           "601 [8] 23 00 14 01 01 02 00 00",
           "601 [8] 23 00 18 01 81 01 00 80",
           "601 [8] 23 01 18 01 81 02 00 80",
           "601 [8] 23 02 18 01 81 03 00 80",
           "601 [8] 23 03 18 01 81 04 00 80",
           "601 [8] 2F 00 1A 00 00 00 00 00",
           "601 [8] 23 00 1A 01 20 01 64 60",
           "601 [8] 23 00 1A 02 20 02 64 60",
           "601 [8] 2F 00 1A 00 02 00 00 00",
           "601 [8] 2F 00 18 02 FF 00 00 00",
           "601 [8] 2B 00 18 05 14 00 00 00",
           "601 [8] 23 00 18 01 81 01 00 00",
           "601 [8] 2F 03 1A 00 00 00 00 00",
           "601 [8] 23 03 1A 01 20 00 3F 60",
           "601 [8] 23 03 1A 02 20 00 41 60",
           "601 [8] 2F 03 1A 00 02 00 00 00",
           "601 [8] 2F 03 18 02 FF 00 00 00",
           "601 [8] 2B 03 18 05 A0 0F 00 00",
           "601 [8] 23 03 18 01 81 04 00 00",
           "601 [8] 2B 17 10 00 D0 07 00 00",
           "000 [2] 01 00",
           "601 [8] 2B 10 20 00 01 00 00 00",
           "601 [8] 40 00 18 05 00 00 00 00",
           "201 [8] 64 00 00 00 CE FF FF FF",
       }},
      {"tt",
       [] { return std::make_unique<TtDriver>("can0"); },
       [](DriverCommon& d) {
         d.ResetNode(1);
         d.EnableSpeedModeAndPdoMode(1, 10);
         d.StartAllNode();
         d.SaveAllParams(1);
         d.GetTpdo0Period(1);
         d.SetSpeed(1, 1000);
         d.SetSpeed(2, -1000);
       },
       {
           "000 [2] 81 01",
           "000 [2] 80 01",
           "601 [8] 2B 17 10 00 D0 07 00 00",
           "601 [8] 2F 60 60 00 03 00 00 00",
           "601 [8] 2B 40 60 00 80 00 00 00",
           "601 [8] 2B 40 60 00 06 00 00 00",
           "601 [8] 2B 40 60 00 07 00 00 00",
           "601 [8] 2B 40 60 00 0F 00 00 00",
           "601 [8] 23 00 14 01 01 02 00 80",
           "601 [8] 2F 00 14 02 FF 00 00 00",
           "601 [8] 2F 00 16 00 00 00 00 00",
           "601 [8] 23 00 16 01 20 00 FF 60",
           "601 [8] 2F 00 16 00 01 00 00 00",
           "601 [8] 23 00 14 01 01 02 00 00",
           "601 [8] 23 00 18 01 81 01 00 80",
           "601 [8] 23 01 18 01 81 01 00 80",
           "601 [8] 23 02 18 01 81 01 00 80",
           "601 [8] 23 03 18 01 81 01 00 80",
           "601 [8] 2F 00 18 02 FF 00 00 00",
           "601 [8] 2B 00 18 05 0A 00 00 00",
           "601 [8] 2F 00 1A 00 00 00 00 00",
           "601 [8] 23 00 1A 01 20 00 63 60",
           "601 [8] 2F 00 1A 00 01 00 00 00",
           "601 [8] 23 00 18 01 81 01 00 00",
           "000 [2] 01 00",
           "601 [8] 23 10 10 01 73 61 76 65",
           "601 [8] 40 00 18 05 00 00 00 00",
           "201 [4] E8 03 00 00",
           "202 [4] 18 FC FF FF",
       }},
      {"hls",
       [] { return std::make_unique<HlsDriver>("can0"); },
       [](DriverCommon& d) {
         d.Init(0, 1, 10);
         d.ActiveNode(0);
         d.EnableSpeedModeAndPdoMode(0, 10);
         d.EnableSpeedModeAndPdoMode(1, 10);
         d.CheckStatus(1);
         d.GetTpdo0Period(0);
         d.SetSpeed(0, 100);
         d.SetSpeed(1, -3);
       },
       {
           "000 [2] 01 02",
           "600 [8] 43 3F 60 00 00 00 00 00",
           "600 [8] 2F 60 60 00 03 00 00 00",
           "600 [8] 23 83 60 00 00 00 00 00",
           "600 [8] 23 84 60 00 00 00 00 00",
           "600 [8] 2B 40 60 00 06 00 00 00",
           "600 [8] 2B 40 60 00 07 00 00 00",
           "600 [8] 2B 40 60 00 0F 00 00 00",
           "600 [8] 2F 00 16 00 00 00 00 00",
           "600 [8] 23 00 16 01 20 00 FF 60",
           "600 [8] 2F 00 16 00 01 00 00 00",
           "600 [8] 2F 00 1A 00 00 00 00 00",
           "600 [8] 23 00 1A 01 20 00 63 60",
           "600 [8] 2F 00 1A 00 01 00 00 00",
           "600 [8] 2F 00 18 05 0A 00 00 00",
           "600 [8] 2F 00 18 03 0A 00 00 00",
           "600 [8] 2F 00 18 02 FE 00 00 00",
           "600 [8] 2F 03 1A 00 00 00 00 00",
           "600 [8] 23 03 1A 01 10 00 3F 60",
           "600 [8] 23 03 1A 02 10 00 41 60",
           "600 [8] 2F 03 1A 00 02 00 00 00",
           "600 [8] 2B 03 18 05 D0 07 00 00",
           "600 [8] 2B 03 18 03 D0 07 00 00",
           "600 [8] 2F 03 18 02 FE 00 00 00",
           "600 [8] 2B 17 10 00 D0 07 00 00",
           "601 [8] 2F 60 60 00 03 00 00 00",
           "601 [8] 23 83 60 00 00 00 00 00",
           "601 [8] 23 84 60 00 00 00 00 00",
           "601 [8] 2B 40 60 00 06 00 00 00",
           "601 [8] 2B 40 60 00 07 00 00 00",
           "601 [8] 2B 40 60 00 0F 00 00 00",
           "601 [8] 2F 00 16 00 00 00 00 00",
           "601 [8] 23 00 16 01 20 00 FF 60",
           "601 [8] 2F 00 16 00 01 00 00 00",
           "601 [8] 2F 00 1A 00 00 00 00 00",
           "601 [8] 23 00 1A 01 20 00 63 60",
           "601 [8] 2F 00 1A 00 01 00 00 00",
           "601 [8] 2F 00 18 05 0A 00 00 00",
           "601 [8] 2F 00 18 03 0A 00 00 00",
           "601 [8] 2F 00 18 02 FE 00 00 00",
           "601 [8] 2F 03 1A 00 00 00 00 00",
           "601 [8] 23 03 1A 01 10 00 3F 60",
           "601 [8] 23 03 1A 02 10 00 41 60",
           "601 [8] 2F 03 1A 00 02 00 00 00",
           "601 [8] 2B 03 18 05 D0 07 00 00",
           "601 [8] 2B 03 18 03 D0 07 00 00",
           "601 [8] 2F 03 18 02 FE 00 00 00",
           "601 [8] 2B 17 10 00 D0 07 00 00",
           "601 [8] 40 41 60 00 00 00 00 00",
           "600 [8] 40 00 18 05 00 00 00 00",
           "200 [4] 18 FC FF FF",
           "201 [4] 1E 00 00 00",
       }},
      {"amps",
       [] { return std::make_unique<AMPSDriver>("can0"); },
       [](DriverCommon& d) {
         d.Init(1, 2, 10);
         d.GetTpdo0Period(2);
         d.SetSpeed(1, 300);
         d.SetSpeed(2, -120);
       },
       {
           "601 [8] 2F 60 60 00 03 00 00 00",
           "601 [8] 2B 40 60 00 0F 00 00 00",
           "601 [8] 2B 00 18 03 0A 00 00 00",
           "601 [8] 2F 00 47 01 01 00 00 00",
           "602 [8] 2F 60 60 00 03 00 00 00",
           "602 [8] 2B 40 60 00 0F 00 00 00",
           "602 [8] 2B 00 18 03 0A 00 00 00",
           "602 [8] 2F 00 47 01 01 00 00 00",
           "602 [8] 40 00 18 05 00 00 00 00",
           "601 [8] 2B F0 2F 09 2C 01 00 00",
           "602 [8] 2B F0 2F 09 88 FF FF FF",
       }},
  };
}

class GoldenBringUp : public testing::TestWithParam<BringUpCase> {
 protected:
  TestBus bus;
  BusPeer peer;
};

TEST_P(GoldenBringUp, SendsTheRecordedFrames) {
  const BringUpCase& c = GetParam();
  peer.SetHandler(ConfirmSdo);
  std::unique_ptr<DriverCommon> driver = c.create();
  testing::internal::CaptureStdout();  // the makes print what they do on standard output
  c.steps(*driver);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(peer.WaitCount(c.frames.size(), 2s));
  std::this_thread::sleep_for(20ms);  // anything sent beyond the record arrives too
  std::vector<std::string> sent;
  for (const can_frame& frame : peer.TakeAll()) sent.push_back(Hex(frame));
  EXPECT_EQ(sent, c.frames);
}

INSTANTIATE_TEST_SUITE_P(Makes, GoldenBringUp, testing::ValuesIn(Cases()), axlebus_test::CaseName());

}  // namespace
