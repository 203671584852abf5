// Each make against its simulated drive, and the decoding edge cases against frames
// written by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "axlebus/amps_driver.h"
#include "axlebus/fake_driver.h"
#include "axlebus/hls_driver.h"
#include "axlebus/kinco_driver.h"
#include "axlebus/tt_driver.h"
#include "axlebus/zl_driver.h"
#include "drive_sim/drive_sim.h"
#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"
#include "test_kit/child_process.h"
#include "test_kit/tries.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::BusPeer;
using axlebus_test::ChildProcess;
using axlebus_test::Hex;
using axlebus_test::TestBus;

namespace {

// Simulated drives of one make on an in-process bus.
class SimDrives {
 public:
  SimDrives(const char* make, std::vector<std::uint8_t> nodes, std::uint64_t resolution = 10000)
      : sim_(Options(make, std::move(nodes), resolution), nullptr) {
    std::string error;
    if (!sim_.Start(&error, &bus_.hub())) throw std::runtime_error(error);
  }
  std::string operator()(const std::string& command) { return sim_.Command(command); }
  drive_sim::DriveSim& sim() { return sim_; }
  drive_sim::CanHub& hub() { return bus_.hub(); }
  std::uint32_t Object(std::uint8_t node, std::uint16_t index, std::uint8_t sub) {
    return sim_.Object(node, index, sub).value_or(0xDEADBEEF);
  }

 private:
  static drive_sim::SimOptions Options(const char* make, std::vector<std::uint8_t> nodes, std::uint64_t resolution) {
    drive_sim::SimOptions options;
    options.make = drive_sim::FindMake(make);
    options.nodes = std::move(nodes);
    options.encoder_resolution = resolution;
    return options;
  }
  TestBus bus_;
  drive_sim::DriveSim sim_;
};

using axlebus_test::Tries;

// Counts lines printed on standard output while `work` runs.
template <typename Work>
std::string Printed(Work work) {
  testing::internal::CaptureStdout();
  work();
  return testing::internal::GetCapturedStdout();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Average reported speed over `reports` position reports of one wheel, after the first
// (which is measured against whatever came before).
template <typename Read>
double AverageRpm(Read read, int reports) {
  double sum = 0;
  int taken = -1;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (taken < reports && std::chrono::steady_clock::now() < deadline) {
    double rpm = 0;
    if (!read(&rpm)) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (taken >= 0) sum += rpm;
    ++taken;
  }
  return taken > 0 ? sum / taken : 0.0;
}

// --- Kinco ---

TEST(Kinco, BringsUpReadsAndDrivesASimulatedDrive) {
  SimDrives drives("kinco", {1, 2, 3, 4}, 10000);
  KincoDriver driver("can0", 10000);
  EXPECT_TRUE(driver.Init(1, 10));
  EXPECT_EQ(g_period, 10);
  EXPECT_TRUE(SUCCEEDS(driver.ActiveNode(1)));
  EXPECT_EQ(SUCCEEDS(driver.EnableSpeedModeAndPdoMode(1, 10)), 0);
  EXPECT_EQ(drives.Object(1, 0x1A03, 3), 0x20100A10u);
  // The heartbeat time is written unconfirmed: give the drive a moment to take it.
  for (int i = 0; i < 200 && drives.Object(1, 0x1017, 0) != 2000u; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(drives.Object(1, 0x1017, 0), 2000u);
  driver.StartNode(1);
  EXPECT_TRUE(SUCCEEDS(driver.CheckStatus(1)));
  EXPECT_TRUE(SUCCEEDS(driver.CheckReportPeriod(1)));

  ASSERT_TRUE(driver.SetSpeed(1, 100));
  std::this_thread::sleep_for(50ms);
  EXPECT_NEAR(drives.sim().Truth(1)->rpm, 100.0, 1e-9);  // 100 × 2730 drive units
  driver.ClearReadQueue();
  const double rpm = AverageRpm(
      [&](double* out) {
        unsigned char node = 0;
        int counts = 0;
        return driver.GetSpeed(node, *out, counts) && node == 1;
      },
      20);
  EXPECT_NEAR(rpm, 100.0, 1.0);
}

TEST(Kinco, SilentDriveFailsEveryStep) {
  SimDrives drives("kinco", {1});
  drives("silent 1 on");
  KincoDriver driver("can0", 10000);
  unsigned short failures = 0;
  std::string out = Printed([&] { failures = driver.EnableSpeedModeAndPdoMode(1, 10); });
  EXPECT_EQ(failures, 21);
  EXPECT_EQ(Count(out, "write error "), 21);
  EXPECT_NE(out.find("write error 0x6060, 0x00, 0xFD\n"), std::string::npos);
  EXPECT_NE(out.find("write error 0x1803, 0x05, 2000\n"), std::string::npos);
  EXPECT_FALSE(driver.ActiveNode(1));
  driver.Init(1, 10);
  EXPECT_FALSE(driver.CheckReportPeriod(1));  // no answer reads as period 0
}

TEST(Kinco, ActiveNodeClearsAPendingFault) {
  SimDrives drives("kinco", {3});
  KincoDriver driver("can0", 10000);
  ASSERT_EQ(SUCCEEDS(driver.EnableSpeedModeAndPdoMode(3, 10)), 0);
  drives("error 3 0x2310");
  EXPECT_EQ(drives.Object(3, 0x6040, 0), 0x0Fu);
  EXPECT_TRUE(SUCCEEDS(driver.ActiveNode(3)));
  EXPECT_EQ(drives.sim().Object(3, 0x603F, 0).value_or(1), 0u);
  EXPECT_EQ(drives("truth").find("power=fault"), std::string::npos) << drives("truth");
}

struct StatusCase {
  std::uint16_t statusword;
  bool ready;
};
// Named by its statusword, as "statusword 0x0237".
void PrintTo(const StatusCase& c, std::ostream* out) {
  char hex[8];
  std::snprintf(hex, sizeof(hex), "0x%04X", static_cast<unsigned>(c.statusword));
  *out << "statusword " << hex;
}

class KincoStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(KincoStatus, OnlyTheLowByteCounts) {
  SimDrives drives("kinco", {1});
  KincoDriver driver("can0", 10000);
  drives("status 1 " + std::to_string(GetParam().statusword));
  EXPECT_EQ(driver.CheckStatus(1), GetParam().ready);
}

INSTANTIATE_TEST_SUITE_P(Cases, KincoStatus,
                         testing::Values(StatusCase{0x0237, true}, StatusCase{0x1637, true}, StatusCase{0x0037, true},
                                         StatusCase{0x0033, false}, StatusCase{0x0218, false}),
                         axlebus_test::CaseName());

// Decoding against frames written by hand: the last positions are process-wide, so each
// case uses its own wheel or node and states what came before.
class HandFrames : public testing::Test {
 protected:
  TestBus bus;
  BusPeer peer;
  void Report(canid_t id, int position, int offset = 0) {
    can_frame frame = axlebus_test::MakeFrame(id, {0, 0, 0, 0, 0, 0, 0, 0});
    PutLittleEndian32(frame.data + offset, position);
    peer.Send(frame);
  }
  template <typename Driver>
  void WaitQueued(Driver& driver, unsigned short n) {
    for (int i = 0; i < 500 && driver.GetReadQueueSize() < n; ++i) std::this_thread::sleep_for(1ms);
  }
};

TEST_F(HandFrames, KincoSpeedUnitsAndDecoding) {
  KincoDriver driver("can0", 1024);
  ASSERT_TRUE(driver.SetSpeed(1, 100));
  ASSERT_TRUE(driver.SetSpeed(1, -100));
  EXPECT_EQ(Hex(*peer.Expect(0x201)), "201 [4] FC 6C 00 00");  // 27900
  EXPECT_EQ(Hex(*peer.Expect(0x201)), "201 [4] 04 93 FF FF");  // -27900

  Report(0x182, 5000);
  Report(0x182, 15000);
  Report(0x183, 0x7FFFFFFF);
  Report(0x183, static_cast<int>(0x80000000u));
  Report(0x185, 1);
  WaitQueued(driver, 5);
  unsigned char node = 9;
  double rpm = 0;
  int counts = 0;
  ASSERT_TRUE(driver.GetSpeed(node, rpm, counts));
  ASSERT_TRUE(driver.GetSpeed(node, rpm, counts));
  EXPECT_EQ(node, 2);
  EXPECT_EQ(counts, 15000);
  EXPECT_DOUBLE_EQ(rpm, 58593.75);
  ASSERT_TRUE(driver.GetSpeed(node, rpm, counts));
  ASSERT_TRUE(driver.GetSpeed(node, rpm, counts));
  EXPECT_DOUBLE_EQ(rpm, 1.0 / 1024 / 10 * 60 * 1000);  // +1 count across the wrap
  EXPECT_FALSE(driver.GetSpeed(node, rpm, counts));    // 0x185 is no wheel: consumed, false
  EXPECT_EQ(node, 0);
  EXPECT_EQ(driver.GetReadQueueSize(), 0);
}

TEST_F(HandFrames, ZlDecodesBothWheelsFrom0x181Only) {
  ZlDriver driver("can0");
  can_frame frame = axlebus_test::MakeFrame(0x181, {0, 0, 0, 0, 0, 0, 0, 0});
  PutLittleEndian32(frame.data, 1000);
  PutLittleEndian32(frame.data + 4, 0x7FFFFFFF);
  peer.Send(frame);
  PutLittleEndian32(frame.data, 1410);
  PutLittleEndian32(frame.data + 4, static_cast<int>(0x80000000u));
  peer.Send(frame);
  Report(0x182, 5);
  WaitQueued(driver, 3);
  unsigned char node = 7;
  double l = 0, r = 0;
  int lc = 0, rc = 0;
  ASSERT_TRUE(driver.GetSpeed(node, l, lc, r, rc));
  ASSERT_TRUE(driver.GetSpeed(node, l, lc, r, rc));
  EXPECT_NEAR(l, 410.0 / 4096 / 10 * 60000, 1e-9);  // about 600.59
  EXPECT_NEAR(r, 1.0 / 4096 / 10 * 60000, 1e-9);
  EXPECT_EQ(node, 7);  // never written
  double before = l;
  EXPECT_FALSE(driver.GetSpeed(node, l, lc, r, rc));  // 0x182: consumed, untouched
  EXPECT_EQ(l, before);
  EXPECT_FALSE(driver.GetSpeed(node, l, lc, r, rc));  // empty
  EXPECT_EQ(lc, 1410);
}

TEST_F(HandFrames, TtDecoding) {
  TtDriver tt("can0");
  Report(0x182, 32768);
  Report(0x183, 99);
  WaitQueued(tt, 2);
  unsigned char node = 0;
  double rpm = 0;
  int counts = 0;
  ASSERT_TRUE(tt.GetSpeed(node, rpm, counts));
  EXPECT_EQ(node, 2);
  EXPECT_DOUBLE_EQ(rpm, 6000.0);
  node = 42;
  EXPECT_TRUE(tt.GetSpeed(node, rpm, counts));  // foreign frame: true, outputs untouched
  EXPECT_EQ(node, 42);
  EXPECT_FALSE(tt.GetSpeed(node, rpm, counts));
  EXPECT_EQ(node, 0);
  EXPECT_EQ(counts, 0);
}

TEST_F(HandFrames, HlsNegatesAndScales) {
  HlsDriver hls("can0");
  ASSERT_TRUE(hls.SetSpeed(1, 100));
  ASSERT_TRUE(hls.SetSpeed(1, -3));
  EXPECT_EQ(Hex(*peer.Expect(0x201)), "201 [4] 18 FC FF FF");  // -1000
  EXPECT_EQ(Hex(*peer.Expect(0x201)), "201 [4] 1E 00 00 00");  // 30
  Report(0x181, 131072);
  Report(0x182, 5);
  WaitQueued(hls, 2);
  unsigned char node = 9;
  double rpm = 0;
  int counts = 0;
  ASSERT_TRUE(hls.GetSpeed(node, rpm, counts));
  EXPECT_EQ(node, 1);
  EXPECT_DOUBLE_EQ(rpm, -6000.0);
  EXPECT_TRUE(hls.GetSpeed(node, rpm, counts));
  EXPECT_EQ(node, 1);
}

TEST_F(HandFrames, AmpsReadsBytesFourToSeven) {
  AMPSDriver amps("can0");
  Report(0x181, 4096, 4);
  Report(0x183, 1, 4);
  WaitQueued(amps, 2);
  unsigned char node = 0;
  double rpm = 0;
  int counts = 0;
  ASSERT_TRUE(amps.GetSpeed(node, rpm, counts));
  EXPECT_EQ(node, 1);
  EXPECT_EQ(counts, 4096);
  EXPECT_DOUBLE_EQ(rpm, 6000.0);
  EXPECT_TRUE(amps.GetSpeed(node, rpm, counts));
  EXPECT_EQ(counts, 4096);
}

// A position report shorter than what its make reads is dropped, as CANopen drops a PDO
// shorter than its mapping: the make treats it like a frame of another identifier, and
// the report after it is measured against the position before it.
struct ShortCase {
  const char* name;
  const char* make;
  canid_t id;
  unsigned char len;
  bool returns;         // what GetSpeed gives for a foreign frame of this make
  bool zeroes_outputs;  // Kinco clears its outputs for such a frame; the others leave them
  double rpm_after;     // the next report, one revolution on in one period of 10 ms
};
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

// What one GetSpeed call gave, through the one- or two-wheel form of the make.
struct Reading {
  bool result = false;
  unsigned char node = 77;
  double rpm = 12.5, rpm_r = 12.5;
  int counts = 4242, counts_r = 4242;
};

struct Layout {
  std::function<std::unique_ptr<DriverCommon>()> create;
  unsigned char length;  // of a full report
  int offset;            // of the position in it (ZL: left, and right 4 bytes on)
  bool two_wheels;
};

Layout LayoutOf(const std::string& make) {
  if (make == "kinco") return {[] { return std::make_unique<KincoDriver>("can0", 1024); }, 4, 0, false};
  if (make == "zl") return {[] { return std::make_unique<ZlDriver>("can0"); }, 8, 0, true};
  if (make == "tt") return {[] { return std::make_unique<TtDriver>("can0"); }, 4, 0, false};
  if (make == "hls") return {[] { return std::make_unique<HlsDriver>("can0"); }, 4, 0, false};
  return {[] { return std::make_unique<AMPSDriver>("can0"); }, 8, 4, false};
}

class ShortReports : public testing::TestWithParam<ShortCase> {
 protected:
  TestBus bus;
  BusPeer peer;
};

TEST_P(ShortReports, AreDroppedLikeAForeignFrame) {
  const ShortCase& c = GetParam();
  const Layout layout = LayoutOf(c.make);
  std::unique_ptr<DriverCommon> driver = layout.create();
  const int before = 1000000;
  const int after = before + static_cast<int>(driver->GetNumberOfPulsesPerRevolution());
  auto report = [&](int position) {
    can_frame frame{};
    frame.can_id = c.id;
    frame.can_dlc = layout.length;
    PutLittleEndian32(frame.data + layout.offset, position);
    if (layout.two_wheels) PutLittleEndian32(frame.data + 4, position);
    return frame;
  };
  can_frame short_frame{};
  short_frame.can_id = c.id;
  short_frame.can_dlc = c.len;
  for (auto& byte : short_frame.data) byte = 0x5A;
  peer.Send(report(before));
  peer.Send(short_frame);
  peer.Send(report(after));
  for (int i = 0; i < 500 && driver->GetReadQueueSize() < 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(driver->GetReadQueueSize(), 3);

  auto read = [&] {
    Reading r;
    r.result = layout.two_wheels ? driver->GetSpeed(r.node, r.rpm, r.counts, r.rpm_r, r.counts_r)
                                 : driver->GetSpeed(r.node, r.rpm, r.counts);
    return r;
  };
  ASSERT_TRUE(read().result);
  const Reading dropped = read();
  EXPECT_EQ(dropped.result, c.returns);
  const Reading untouched;
  EXPECT_EQ(dropped.node, c.zeroes_outputs ? 0 : untouched.node);
  EXPECT_EQ(dropped.rpm, c.zeroes_outputs ? 0.0 : untouched.rpm);
  EXPECT_EQ(dropped.counts, c.zeroes_outputs ? 0 : untouched.counts);
  EXPECT_EQ(dropped.rpm_r, untouched.rpm_r);
  EXPECT_EQ(dropped.counts_r, untouched.counts_r);

  const Reading next = read();
  ASSERT_TRUE(next.result);
  EXPECT_EQ(next.counts, after);
  EXPECT_DOUBLE_EQ(next.rpm, c.rpm_after);
  if (layout.two_wheels) {
    EXPECT_DOUBLE_EQ(next.rpm_r, c.rpm_after);
  }
  EXPECT_EQ(driver->GetReadQueueSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortReports,
                         testing::Values(ShortCase{"kinco_empty", "kinco", 0x181, 0, false, true, 6000.0},
                                         ShortCase{"kinco_3_bytes", "kinco", 0x184, 3, false, true, 6000.0},
                                         ShortCase{"zl_empty", "zl", 0x181, 0, false, false, 6000.0},
                                         ShortCase{"zl_2_bytes", "zl", 0x181, 2, false, false, 6000.0},
                                         ShortCase{"zl_left_position_only", "zl", 0x181, 4, false, false, 6000.0},
                                         ShortCase{"zl_7_bytes", "zl", 0x181, 7, false, false, 6000.0},
                                         ShortCase{"tt_empty", "tt", 0x181, 0, true, false, 6000.0},
                                         ShortCase{"tt_3_bytes", "tt", 0x182, 3, true, false, 6000.0},
                                         ShortCase{"hls_axis0_empty", "hls", 0x180, 0, true, false, -6000.0},
                                         ShortCase{"hls_axis1_2_bytes", "hls", 0x181, 2, true, false, -6000.0},
                                         ShortCase{"amps_empty", "amps", 0x181, 0, true, false, 6000.0},
                                         ShortCase{"amps_without_position", "amps", 0x181, 4, true, false, 6000.0},
                                         ShortCase{"amps_7_bytes", "amps", 0x182, 7, true, false, 6000.0}),
                         axlebus_test::CaseName());

// The warning names the frame; a burst gives one line, and the next line, once the
// interval has passed, says how many were held back (the probe holds the interval at an
// hour for the burst and at zero afterwards, so nothing here depends on timing).
TEST(ShortReportWarning, FirstIsLoggedThenOneLinePerInterval) {
  TestBus bus;
  BusPeer peer;
  ChildProcess child({BinPath("report_probe"), "can0", "20"},
                     {{"SPDLOG_STDOUT", "true"}, {"AXLEBUS_CAN_HUB", bus.address()}});
  ASSERT_TRUE(child.WaitForOutput("ready", 5s)) << child.out() << child.err();
  for (int i = 0; i < 20; ++i) peer.Send(0x181, {0x10, 0x27});
  ASSERT_TRUE(child.WaitForOutput("burst read", 5s)) << child.out();
  peer.Send(0x181, {});
  ASSERT_EQ(child.Wait(5s), 0) << child.out() << child.err();

  const std::regex expected(
      R"(ready\n +\d+ \[WARN\] position report 0x181 of 2 bytes is shorter than the 8 it carries; ignored\n)"
      R"(burst read\n +\d+ \[WARN\] position report 0x181 of 0 bytes is shorter than the 8 it carries; ignored)"
      R"( \(19 more since the last warning\)\ndone\n)");
  EXPECT_TRUE(std::regex_search(child.out(), expected)) << child.out();
}

// Set-points beyond what the drive's integer holds go out as its limit, never wrapped to
// the other sign; values inside keep their bytes.
struct SetPointCase {
  const char* name;
  const char* make;
  int rpm;
  const char* wire;
};
void PrintTo(const SetPointCase& c, std::ostream* os) { *os << c.name; }

class SetPointRange : public testing::TestWithParam<SetPointCase> {
 protected:
  TestBus bus;
  BusPeer peer;
};

TEST_P(SetPointRange, BytesOnTheWire) {
  const SetPointCase& c = GetParam();
  const std::string make = c.make;
  std::unique_ptr<DriverCommon> driver;
  if (make == "kinco") driver = std::make_unique<KincoDriver>("can0", 10000);  // 2730 units per rpm
  if (make == "hls") driver = std::make_unique<HlsDriver>("can0");
  if (make == "amps") driver = std::make_unique<AMPSDriver>("can0");
  ASSERT_TRUE(driver->SetSpeed(1, c.rpm));
  const auto frame = peer.Expect(make == "amps" ? 0x601 : 0x201);
  ASSERT_TRUE(frame);
  EXPECT_EQ(Hex(*frame), c.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetPointRange,
    testing::Values(SetPointCase{"hls_100", "hls", 100, "201 [4] 18 FC FF FF"},
                    SetPointCase{"hls_last_inside", "hls", 214748364, "201 [4] 08 00 00 80"},
                    SetPointCase{"hls_last_inside_negative", "hls", -214748364, "201 [4] F8 FF FF 7F"},
                    SetPointCase{"hls_first_beyond", "hls", 214748365, "201 [4] 00 00 00 80"},
                    SetPointCase{"hls_int_max", "hls", INT_MAX, "201 [4] 00 00 00 80"},
                    SetPointCase{"hls_int_min", "hls", INT_MIN, "201 [4] FF FF FF 7F"},
                    SetPointCase{"amps_minus_120", "amps", -120, "601 [8] 2B F0 2F 09 88 FF FF FF"},
                    SetPointCase{"amps_32767", "amps", 32767, "601 [8] 2B F0 2F 09 FF 7F 00 00"},
                    SetPointCase{"amps_minus_32768", "amps", -32768, "601 [8] 2B F0 2F 09 00 80 FF FF"},
                    SetPointCase{"amps_40000", "amps", 40000, "601 [8] 2B F0 2F 09 FF 7F 00 00"},
                    SetPointCase{"amps_minus_40000", "amps", -40000, "601 [8] 2B F0 2F 09 00 80 FF FF"},
                    // Single precision: 2730 × 786000 = 2145780000 goes out rounded to a float.
                    SetPointCase{"kinco_float_product", "kinco", 786000, "201 [4] 00 01 E6 7F"},
                    SetPointCase{"kinco_1000000", "kinco", 1000000, "201 [4] FF FF FF 7F"},
                    SetPointCase{"kinco_minus_1000000", "kinco", -1000000, "201 [4] 00 00 00 80"},
                    SetPointCase{"kinco_int_max", "kinco", INT_MAX, "201 [4] FF FF FF 7F"},
                    SetPointCase{"kinco_int_min", "kinco", INT_MIN, "201 [4] 00 00 00 80"}),
    axlebus_test::CaseName());

// --- ZL ---

TEST(Zl, BringsUpBothMotorsBehindOneNode) {
  SimDrives drives("zl", {1});
  ZlDriver driver("can0");
  bool active = false;
  std::string out = Printed([&] { active = driver.ActiveNode(1); });
  EXPECT_TRUE(active);
  EXPECT_NE(out.find("Motor has no error"), std::string::npos);
  EXPECT_EQ(SUCCEEDS(driver.EnableSpeedModeAndPdoMode(1, 10)), 0);
  // The answer to the unconfirmed heartbeat write would be taken as the next answer.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(drives.Object(1, 0x1800, 5), 20u);
  EXPECT_EQ(drives.Object(1, 0x1803, 5), 4000u);
  EXPECT_EQ(drives.Object(1, 0x2012, 2), 200u);
  EXPECT_EQ(Tries([&] { return driver.GetTpdo0Period(1) == 20; }), true);  // the drive's half-millisecond timer
  driver.StartNode(1);
  EXPECT_TRUE(SUCCEEDS(driver.CheckStatus(1)));
  EXPECT_TRUE(SUCCEEDS(driver.SaveAllParams(1)));

  ASSERT_TRUE(driver.SetSpeed(1, 100, -50));
  std::this_thread::sleep_for(50ms);
  EXPECT_NEAR(drives.sim().Truth(1, 0)->rpm, 100.0, 1e-9);
  EXPECT_NEAR(drives.sim().Truth(1, 1)->rpm, -50.0, 1e-9);
  driver.ClearReadQueue();
  for (int side = 0; side < 2; ++side) {
    const double rpm = AverageRpm(
        [&](double* out_rpm) {
          unsigned char node = 0;
          double l = 0, r = 0;
          int lc = 0, rc = 0;
          if (!driver.GetSpeed(node, l, lc, r, rc)) return false;
          *out_rpm = side == 0 ? l : r;
          return true;
        },
        20);
    EXPECT_NEAR(rpm, side == 0 ? 100.0 : -50.0, 1.0);
  }
}

TEST(Zl, FaultsAndSilence) {
  SimDrives drives("zl", {1});
  ZlDriver driver("can0");
  ASSERT_EQ(SUCCEEDS(driver.EnableSpeedModeAndPdoMode(1, 10)), 0);
  std::this_thread::sleep_for(100ms);  // let the answer to the heartbeat write pass
  drives("error 1 0x0004 2");
  bool active = false;
  testing::internal::CaptureStderr();
  std::string out = Printed([&] { active = driver.ActiveNode(1); });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("MotorError!! Code = 0x00040000"), std::string::npos);
  EXPECT_TRUE(active);
  EXPECT_NE(out.find("Clean motor error now"), std::string::npos);
  EXPECT_EQ(drives.Object(1, 0x603F, 0), 0u);

  // The fault reset is lost: the node is not reported active.
  drives("error 1 0x0008");
  drives("drop-sdo 1 all 0x6040");
  testing::internal::CaptureStderr();
  out = Printed([&] { active = driver.ActiveNode(1); });
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(active);
  drives("drop-sdo 1 off");

  drives("silent 1 on");
  EXPECT_TRUE(driver.ActiveNode(1));  // no answer at all still counts as active
  unsigned short failures = 0;
  out = Printed([&] { failures = driver.EnableSpeedModeAndPdoMode(1, 10); });
  EXPECT_EQ(failures, 8 + 9 + 24);
  EXPECT_NE(out.find("write error 0x1800, 0x05, period*2\n"), std::string::npos);
  EXPECT_FALSE(driver.CheckStatus(1));
}

// --- TT ---

TEST(Tt, ActivatesThenBringsUp) {
  SimDrives drives("tt", {1, 2});
  TtDriver driver("can0");
  EXPECT_TRUE(SUCCEEDS(driver.ActiveNode(1)));  // the vendor activation frame, boot-up and emergency
  EXPECT_TRUE(SUCCEEDS(driver.ActiveNode(1)));  // active now: answers the controlword upload
  EXPECT_TRUE(SUCCEEDS(driver.ActiveNode(2)));
  EXPECT_EQ(SUCCEEDS(driver.EnableSpeedModeAndPdoMode(1, 10)), 0);
  EXPECT_EQ(drives.Object(1, 0x1800, 5), 10u);
  driver.StartAllNode();
  EXPECT_TRUE(SUCCEEDS(driver.CheckStatus(1)));
  EXPECT_TRUE(SUCCEEDS(driver.SaveAllParams(1)));
  ASSERT_TRUE(driver.SetSpeed(1, 1000));  // 0.1 rpm units: the base multiplies by ten
  std::this_thread::sleep_for(50ms);
  EXPECT_NEAR(drives.sim().Truth(1)->rpm, 100.0, 1e-9);
  driver.ClearCanFilterRules();
  driver.ClearReadQueue();
  const double rpm = AverageRpm(
      [&](double* out) {
        unsigned char node = 0;
        int counts = 0;
        return driver.GetSpeed(node, *out, counts) && node == 1;
      },
      20);
  EXPECT_NEAR(rpm, 100.0, 1.0);
}

TEST(Tt, SilentDrive) {
  SimDrives drives("tt", {2});
  drives("silent 2 on");
  TtDriver driver("can0");
  EXPECT_FALSE(driver.ActiveNode(2));
  unsigned short failures = 0;
  std::string out = Printed([&] { failures = driver.EnableSpeedModeAndPdoMode(2, 10); });
  EXPECT_EQ(failures, 21);
  EXPECT_EQ(out.find('\n'), std::string::npos);  // TT prints its lines without line breaks
  EXPECT_FALSE(driver.SaveAllParams(2));
}

// --- HLS ---

TEST(Hls, BringsUpDrivesAndReachesParameters) {
  SimDrives drives("hls", {0, 1});
  HlsDriver driver("can0");
  EXPECT_TRUE(driver.Init(0, 1, 10));  // NMT start of the drive (node 2)
  EXPECT_TRUE(SUCCEEDS(driver.ActiveNode(0)));
  EXPECT_EQ(SUCCEEDS(driver.EnableSpeedModeAndPdoMode(0, 10)), 0);
  EXPECT_EQ(SUCCEEDS(driver.EnableSpeedModeAndPdoMode(1, 10)), 0);
  EXPECT_TRUE(SUCCEEDS(driver.CheckStatus(0)));
  EXPECT_EQ(Tries([&] { return driver.GetTpdo0Period(1) == 10; }), true);

  ASSERT_TRUE(driver.SetSpeed(0, 100));
  std::this_thread::sleep_for(50ms);
  EXPECT_NEAR(drives.sim().Truth(0)->rpm, -100.0, 1e-9);  // the drive's own sign
  driver.ClearReadQueue();
  const double rpm = AverageRpm(
      [&](double* out) {
        unsigned char node = 9;
        int counts = 0;
        return driver.GetSpeed(node, *out, counts) && node == 0;
      },
      20);
  EXPECT_NEAR(rpm, 100.0, 1.0);

  EXPECT_EQ(SUCCEEDS(driver.SetMotorCurrent(1, 800, 1600)), 0);
  EXPECT_EQ(drives.Object(0, 0x3002, 0), 800u);
  EXPECT_EQ(drives.Object(0, 0x342A, 0), 1600u);
  EXPECT_EQ(SUCCEEDS(driver.SetPIDParam(0, 5, 6, 7)), 0);
  unsigned int p = 0, i = 0, d = 0;
  EXPECT_EQ(SUCCEEDS(driver.GetPIDParam(0, &p, &i, &d)), 0);
  EXPECT_EQ(p * 100 + i * 10 + d, 567u);
}

TEST(Hls, FaultClearAndFailures) {
  SimDrives drives("hls", {0, 1});
  HlsDriver driver("can0");
  drives("error 1 0x7500");
  EXPECT_TRUE(SUCCEEDS(driver.ActiveNode(1)));
  EXPECT_EQ(drives.Object(1, 0x603F, 0), 0u);
  EXPECT_EQ(drives.Object(1, 0x4603, 0), 1u);

  drives("silent 0 on");
  unsigned int value = 0;
  int write_result = 0, read_result = 0;
  std::string out = Printed([&] {
    write_result = driver.WriteParam(1, 0x2002, 0x2B, 5);
    read_result = driver.ReadParam(0x10, 0x2002, &value);
  });
  EXPECT_EQ(write_result, 1);
  EXPECT_EQ(read_result, 1);
  EXPECT_NE(out.find("write param: node=1 addr=0x3002 value=0x5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("read param: node=16 addr=0x2002 value=0x0\n"), std::string::npos) << out;
  EXPECT_FALSE(driver.ActiveNode(0));
  EXPECT_FALSE(driver.CheckStatus(0));
}

// --- AMPS ---

TEST(Amps, InitDrivesBySdoAndReadsReports) {
  SimDrives drives("amps", {1, 2});
  AMPSDriver driver("can0");
  ASSERT_TRUE(driver.Init(1, 2, 10));
  EXPECT_EQ(drives.Object(1, 0x4700, 1), 1u);
  EXPECT_EQ(driver.GetReadQueueSize(), 0);  // only the two position reports get through now
  ASSERT_TRUE(driver.SetSpeed(2, -120));
  std::this_thread::sleep_for(50ms);
  EXPECT_NEAR(drives.sim().Truth(2)->rpm, -120.0, 1e-9);
  const double rpm = AverageRpm(
      [&](double* out) {
        unsigned char node = 0;
        int counts = 0;
        return driver.GetSpeed(node, *out, counts) && node == 2;
      },
      20);
  EXPECT_NEAR(rpm, -120.0, 1.2);

  ASSERT_EQ(drives.hub().SetWriteFailure("localhost", true), 1u);
  EXPECT_FALSE(driver.SetSpeed(1, 10));  // a set-point that never left is not a success
  ASSERT_EQ(drives.hub().SetWriteFailure("localhost", false), 1u);
}

// --- the logging driver ---

TEST(Fake, NodeCyclesAndFixedValues) {
  TestBus bus;
  BusPeer peer;
  FakeDriver driver("can0");
  unsigned char node = 0;
  double rpm = 0, rpm2 = 0, rpm3 = 0, rpm4 = 0;
  int c = 0, c2 = 0, c3 = 0, c4 = 0;
  std::vector<int> nodes;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(driver.GetSpeed(node, rpm, c));
    nodes.push_back(node);
  }
  EXPECT_EQ(nodes, (std::vector<int>{1, 2, 3, 4, 1}));
  node = 0;
  nodes.clear();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(driver.GetSpeed(node, rpm, c, rpm2, c2));
    nodes.push_back(node);
  }
  EXPECT_EQ(nodes, (std::vector<int>{1, 3, 3}));
  EXPECT_EQ(rpm2, 200.0);
  ASSERT_TRUE(driver.GetSpeed(node, rpm, c, rpm2, c2, rpm3, c3, rpm4, c4));
  EXPECT_EQ(c4, 4000);
  EXPECT_EQ(driver.GetTpdo0Period(1), 0);
  EXPECT_EQ(driver.EnableSpeedModeAndPdoMode(1, 25), 0);
  EXPECT_EQ(driver.GetTpdo0Period(1), 25);
  EXPECT_EQ(driver.pdo_period, 10);
  EXPECT_EQ(driver.GetNumberOfPulsesPerRevolution(), 131072u);
  EXPECT_FALSE(peer.WaitCount(1, 100ms));  // none of that touched the bus
  EXPECT_TRUE(driver.SetHeartbeatPacket(1, 100));
  EXPECT_TRUE(peer.Expect(0x601));  // the base slots still do
}

}  // namespace
