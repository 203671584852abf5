// The transport on kernel SocketCAN, as a robot runs it: filters, loopback and receive-own
// off, whole frames, the exit statuses the kernel gives, the restart wait behind a dropping
// queue discipline, and can-utils as a peer nobody here wrote. These run in the kernel CAN
// test machine (scripts/kernel-can); a kernel without CAN skips them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "test_kit/bare_driver.h"
#include "test_kit/bus_peer.h"
#include "test_kit/child_process.h"
#include "test_kit/kernel_can.h"

using namespace std::chrono_literals;
using axlebus_test::BareDriver;
using axlebus_test::BinPath;
using axlebus_test::BusPeer;
using axlebus_test::ChildProcess;
using axlebus_test::Hex;

namespace {

// The oldest queued frame within `timeout`.
std::optional<CanFrame> Take(DriverCommon& driver, std::chrono::milliseconds timeout = 2s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  CanFrame frame{};
  while (std::chrono::steady_clock::now() < end) {
    if (driver.GetCanFrame(frame)) return frame;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

std::string Text(const CanFrame& frame) {
  char text[64];
  int n = std::snprintf(text, sizeof(text), "%03X [%d]", frame.can_id, frame.len);
  for (int i = 0; i < frame.len && i < 8; ++i) n += std::snprintf(text + n, sizeof(text) - n, " %02X", frame.data[i]);
  return text;
}

// A transport process of its own (transport_probe), with the library's lines on stdout.
std::unique_ptr<ChildProcess> Probe(const std::string& device) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{BinPath("transport_probe"), device},
      std::map<std::string, std::string>{{"SPDLOG_STDOUT", "true"}, {"AXLEBUS_CAN_HUB", ChildProcess::kUnset}});
}

TEST(KernelCan, FiltersAndWholeFramesAcrossAVxcanPair) {
  SKIP_WITHOUT_KERNEL_CAN();
  axlebus_test::VxcanPair pair;
  ASSERT_TRUE(pair.ok());
  BareDriver driver("can0");
  BusPeer peer("peer", "sim0");

  // Every frame from the far side, as sent.
  peer.Send(0x181, {1, 2, 3, 4, 5, 6, 7, 8});
  auto got = Take(driver);
  ASSERT_TRUE(got);
  EXPECT_EQ(Text(*got), "181 [8] 01 02 03 04 05 06 07 08");

  // Identifier and mask; then the inverse filter; then everything again.
  const can_filter only_181{0x181, CAN_SFF_MASK};
  ASSERT_EQ(driver.CanFiltersConfig(&only_181, sizeof(only_181)), 0);
  peer.Send(0x182, {2});
  peer.Send(0x181, {1});
  got = Take(driver);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->can_id, 0x181u);
  const can_filter all_but_181{0x181 | CAN_INV_FILTER, CAN_SFF_MASK};
  ASSERT_EQ(driver.CanFiltersConfig(&all_but_181, sizeof(all_but_181)), 0);
  peer.Send(0x181, {1});
  peer.Send(0x182, {2});
  got = Take(driver);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->can_id, 0x182u);
  driver.ClearCanFilterRules();
  peer.Send(0x181, {1});
  got = Take(driver);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->can_id, 0x181u);
  EXPECT_FALSE(Take(driver, 100ms));

  // What the library writes arrives whole on the far side: identifier, length, bytes; a
  // frame longer than 8 bytes is refused and never sent.
  const unsigned char bytes[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11, 0x22, 0x33};
  EXPECT_TRUE(driver.CanWrite(0x205, bytes, 8));
  EXPECT_TRUE(driver.CanWrite(0x206, bytes, 3));
  EXPECT_TRUE(driver.CanWrite(0x000, bytes, 0));
  EXPECT_FALSE(driver.CanWrite(0x207, bytes, 9));
  auto sent = peer.Expect(0x205);
  ASSERT_TRUE(sent);
  EXPECT_EQ(Hex(*sent), "205 [8] DE AD BE EF 00 11 22 33");
  sent = peer.Expect(0x206);
  ASSERT_TRUE(sent);
  EXPECT_EQ(Hex(*sent), "206 [3] DE AD BE");
  sent = peer.Expect(0x000);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->can_dlc, 0);
  EXPECT_FALSE(peer.Expect(0x207, 200ms));
  EXPECT_FALSE(Take(driver, 100ms)) << "the library's own frames must not come back to it";
}

// Loopback off: two library sockets on one interface never see each other's frames (on a
// single vcan nothing else is there to see them); a plain socket's frames reach both.
TEST(KernelCan, TwoLibrarySocketsOnOneVcanDoNotSeeEachOther) {
  SKIP_WITHOUT_KERNEL_CAN();
  axlebus_test::VcanLink link("vcan0");
  ASSERT_TRUE(link.ok());
  BareDriver first("vcan0"), second("vcan0");
  BusPeer plain("plain", "vcan0");  // kernel defaults: loopback on
  const unsigned char data[2] = {0x12, 0x34};
  ASSERT_TRUE(first.CanWrite(0x123, data, 2));
  EXPECT_FALSE(Take(second, 300ms));
  EXPECT_FALSE(plain.Expect(0x123, 300ms));
  plain.Send(0x124, {0x56});
  for (DriverCommon* driver : {static_cast<DriverCommon*>(&first), static_cast<DriverCommon*>(&second)}) {
    auto got = Take(*driver);
    ASSERT_TRUE(got);
    EXPECT_EQ(Text(*got), "124 [1] 56");
  }
}

TEST(KernelCan, AMissingInterfaceEndsWithStatus1AndAVanishedOneWith255) {
  SKIP_WITHOUT_KERNEL_CAN();
  for (const char* device : {"nosuchcan9", "lo"}) {  // none at all, and one that is not CAN
    auto probe = Probe(device);
    EXPECT_EQ(probe->Wait(10s), 1) << device << "\n" << probe->out();
    EXPECT_NE(probe->out().find("bind can device error!"), std::string::npos) << probe->out();
    EXPECT_EQ(probe->out().find("ready"), std::string::npos) << device;
  }
  axlebus_test::VxcanPair pair;
  ASSERT_TRUE(pair.ok());
  auto probe = Probe("can0");
  ASSERT_TRUE(probe->WaitForOutput("ready", 10s)) << probe->out();
  ASSERT_TRUE(axlebus_test::Ip("link del dev can0"));
  EXPECT_EQ(probe->Wait(10s), 255) << probe->out();
  EXPECT_NE(probe->out().find("can raw socket read"), std::string::npos) << probe->out();
}

// A dropping queue discipline makes every write fail with ENOBUFS, as a controller that went
// bus-off does: the twentieth failure waits for a drive's boot-up, and an interrupt or a
// termination request ends that wait within a second.
TEST(KernelCan, TwentyFailedWritesWaitForARestartThatASignalCanEnd) {
  SKIP_WITHOUT_KERNEL_CAN();
  for (const int signal : {0, SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    axlebus_test::VxcanPair pair;
    ASSERT_TRUE(pair.ok());
    BusPeer drive("drive", "sim0");
    auto probe = Probe("can0");
    ASSERT_TRUE(probe->WaitForOutput("ready", 10s)) << probe->out();
    probe->WriteInput("hb 701\n");
    ASSERT_TRUE(probe->WaitForOutput("watching 701", 10s));
    std::string output;
    ASSERT_TRUE(axlebus_test::Tc("qdisc add dev can0 root pfifo limit 0", &output)) << output;
    probe->WriteInput("write 20\n");
    ASSERT_TRUE(probe->WaitForOutput("Can write error, waiting for restart", 20s)) << probe->out();
    EXPECT_NE(probe->out().find("sys errno: 105"), std::string::npos) << probe->out();  // ENOBUFS
    if (signal == 0) {
      drive.Send(0x701, {0x05});  // operational: still waiting
      EXPECT_EQ(probe->Wait(500ms), -1);
      drive.Send(0x701, {0x00});  // boot-up
      EXPECT_EQ(probe->Wait(10s), 1) << probe->out();
      EXPECT_NE(probe->out().find("Receiving abnormal sigh to restart"), std::string::npos);
    } else {
      probe->Signal(signal);
      EXPECT_EQ(probe->Wait(1s), 1) << probe->out();
      EXPECT_NE(probe->out().find("Interrupted while waiting for restart, process will exit"), std::string::npos);
    }
  }
}

// can-utils on the far side: candump sees the library's frames byte for byte, and a frame
// from cansend reaches the library's queue.
TEST(KernelCan, CanUtilsSeeAndSendFrames) {
  SKIP_WITHOUT_KERNEL_CAN();
  axlebus_test::VxcanPair pair;
  ASSERT_TRUE(pair.ok());
  BareDriver driver("can0");
  ChildProcess candump({"/usr/bin/candump", "-L", "sim0"});
  // candump prints nothing until it has a frame: a marker frame until it shows.
  const unsigned char marker[1] = {0xAA};
  bool listening = false;
  for (int i = 0; i < 100 && !listening; ++i) {
    driver.CanWrite(0x7FF, marker, 1);
    listening = candump.WaitForOutput("sim0 7FF#AA", 100ms);
  }
  ASSERT_TRUE(listening) << candump.out() << candump.err();
  const unsigned char set_point[4] = {0x10, 0x27, 0x00, 0x00};
  const unsigned char full[8] = {0x2B, 0x40, 0x60, 0x00, 0x0F, 0x00, 0x00, 0x00};
  ASSERT_TRUE(driver.CanWrite(0x201, set_point, 4));
  ASSERT_TRUE(driver.CanWrite(0x601, full, 8));
  ASSERT_TRUE(driver.CanWrite(0x000, full, 0));
  EXPECT_TRUE(candump.WaitForOutput("sim0 201#10270000", 5s)) << candump.out();
  EXPECT_TRUE(candump.WaitForOutput("sim0 601#2B4060000F000000", 5s)) << candump.out();
  EXPECT_TRUE(candump.WaitForOutput("sim0 000#\n", 5s)) << candump.out();

  driver.ClearReadQueue();
  const auto sent = axlebus_test::RunToEnd({"/usr/bin/cansend", "sim0", "123#DEADBEEF"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  auto got = Take(driver, 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(Text(*got), "123 [4] DE AD BE EF");
}

}  // namespace
