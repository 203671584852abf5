#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "axlebus/driver_can.h"
#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"
#include "test_kit/child_process.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;
using axlebus_test::Hex;

namespace {

struct BadStart {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};
void PrintTo(const BadStart& c, std::ostream* out) { *out << c.name; }

class DriveSimBadStart : public testing::TestWithParam<BadStart> {};

TEST_P(DriveSimBadStart, RefusedWithAClearLine) {
  std::vector<std::string> argv{BinPath("drive_sim")};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  auto result = axlebus_test::RunToEnd(argv);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("usage: drive_sim"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriveSimBadStart,
    testing::Values(
        BadStart{"unknown_make", {"--make", "maxon", "--nodes", "1"}, "unknown make \"maxon\""},
        BadStart{"no_make", {"--nodes", "1"}, "unknown make \"\""},
        BadStart{"node_id_not_a_number", {"--make", "zl", "--nodes", "1,x"}, "bad node id \"x\""},
        BadStart{"node_id_beyond_127", {"--make", "zl", "--nodes", "1,200"}, "bad node id \"200\""},
        BadStart{"node_id_twice", {"--make", "zl", "--nodes", "2,2"}, "node id 2 given twice"},
        BadStart{"no_node_ids", {"--make", "zl", "--nodes", ""}, "no node ids"},
        BadStart{"zero_encoder_resolution",
                 {"--make", "kinco", "--nodes", "1", "--encoder-resolution", "0"},
                 "--encoder-resolution"},
        BadStart{"unknown_option", {"--make", "kinco", "--nodes", "1", "--frobnicate"}, "unknown option --frobnicate"}),
    axlebus_test::CaseName());

// The program joins a running bus, answers commands, and a peer sees what it sends.
class DriveSimProgram : public testing::Test {
 protected:
  axlebus_test::TestBus bus;
  axlebus_test::BusPeer peer;
  ChildProcess sim{{BinPath("drive_sim"), "--make", "kinco", "--nodes", "1,2", "--join", bus.address()}};

  void SetUp() override { ASSERT_TRUE(sim.WaitForOutput("are on the bus", 5s)) << sim.err(); }
  void Command(const std::string& line, const std::string& reply) {
    sim.WriteInput(line + "\n");
    EXPECT_TRUE(sim.WaitForOutput(reply, 5s)) << "after \"" << line << "\":\n" << sim.out();
  }
};

TEST_F(DriveSimProgram, CommandsAndTheirErrors) {
  ASSERT_TRUE(peer.Expect(0x701));  // boot-up of both nodes
  EXPECT_EQ(Hex(*peer.Expect(0x702)), "702 [1] 00");
  Command("truth", "truth node=2 motor=1 rpm=0.000 counts=0.0 revolutions=0.000000 nmt=pre-operational");
  Command("get 1 0x1017 0", "value node=1 0x1017:00 = 0 (0x0)");
  Command("get 1 0x2222 0", "error: node 1 has no object 0x2222:00");
  Command("frobnicate 1", "error: \"frobnicate 1\" is not a command");
  Command("error 9 0x10", "error: no simulated node 9");
  Command("error 1 zz", "error: \"error 1 zz\" is not a command");
  Command("txfail localhost on", "error: txfail needs the bus hosted by this drive_sim");
  Command("error 1 0x2310", "ok error 1 0x2310");
  Command("get 1 0x603F 0", "value node=1 0x603F:00 = 8976");
  Command("reboot 2", "ok reboot 2");
  EXPECT_EQ(Hex(*peer.Expect(0x702)), "702 [1] 00");
  Command("preop 1 3", "ok preop 1 3");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Hex(*peer.Expect(0x701)), "701 [1] 7F");
  sim.WriteInput("quit\n");
  EXPECT_EQ(sim.Wait(5s), 0);
}

// The frame trace reads frames as canopen_dump does, the make's PDOs included.
TEST_F(DriveSimProgram, TracesTheFramesItReceives) {
  Command("trace frames on", "ok trace frames on");
  peer.Send(0x601, {0x2B, 0x17, 0x10, 0x00, 0xF4, 0x01, 0x00, 0x00});
  ASSERT_TRUE(sim.WaitForOutput(
      "rx 601 [8] 2B 17 10 00 F4 01 00 00  SDO request node 1: download 0x1017:00 = 500 (2 bytes)", 5s))
      << sim.out();
  // Kinco at 10000 counts per revolution: 109200 set-point units are 40 rpm.
  peer.Send(0x202, {0x90, 0xAA, 0x01, 0x00});
  EXPECT_TRUE(sim.WaitForOutput("rx 202 [4] 90 AA 01 00  RPDO1 node 2: set-point 109200 (40.0 rpm)", 5s)) << sim.out();
  sim.WriteInput("quit\n");
  EXPECT_EQ(sim.Wait(5s), 0);
}

TEST(DriveSimHosting, HostsTheBusAndFailsWritesOnDemand) {
  ChildProcess sim({BinPath("drive_sim"), "--make", "zl", "--nodes", "1"});
  ASSERT_TRUE(sim.WaitForOutput("are on the bus", 5s)) << sim.err();
  const std::string out = sim.out();
  const auto at = out.find("AXLEBUS_CAN_HUB=");
  ASSERT_NE(at, std::string::npos);
  const std::string address = out.substr(at + 16, out.find(')', at) - at - 16);
  ::setenv("AXLEBUS_CAN_HUB", address.c_str(), 1);
  {
    DriverCan transport("can0");  // gone before the bus goes away
    const unsigned char start[2] = {0x01, 0x01};
    EXPECT_TRUE(transport.CanWrite(0x000, start, 2));
    sim.WriteInput("txfail localhost on\n");
    ASSERT_TRUE(sim.WaitForOutput("ok txfail localhost on (1 participant(s))", 5s)) << sim.out();
    EXPECT_FALSE(transport.CanWrite(0x000, start, 2));
    sim.WriteInput("truth\n");
    EXPECT_TRUE(sim.WaitForOutput("nmt=operational", 5s)) << sim.out();
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(5s), 0);
}

}  // namespace
