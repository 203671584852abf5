// canopen_dump as a program: on a test bus it prints what a peer sends, keeps only the
// nodes asked for, ends on SIGINT with status 0, and refuses bad starts with one line.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"
#include "test_kit/child_process.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CanopenDump : public testing::Test {
 protected:
  axlebus_test::TestBus bus;
  axlebus_test::BusPeer peer{"sender"};

  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), BinPath("canopen_dump"));
    auto dump =
        std::make_unique<ChildProcess>(args, std::map<std::string, std::string>{{"AXLEBUS_CAN_HUB", bus.address()}});
    EXPECT_TRUE(dump->WaitForError("canopen_dump: reading can0 on the user-space bus", 5s)) << dump->err();
    return dump;
  }
  static void Stop(ChildProcess& dump) {
    dump.Signal(SIGINT);
    EXPECT_EQ(dump.Wait(5s), 0) << dump.err();
  }
};

// Without --flush and with a pipe for output, lines still come within the flush period.
TEST_F(CanopenDump, PrintsEachFrameAsCanopenAndEndsOnSigint) {
  auto dump = Start({"--make", "zl"});
  peer.Send(0x000, {0x01, 0x00});
  peer.Send(0x701, {0x05});
  peer.Send(0x581, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x06});
  peer.Send(0x181, {0x00, 0x10, 0, 0, 0x00, 0xF0, 0xFF, 0xFF});
  peer.Send(0x081, {0x10, 0x23, 0x03});
  ASSERT_TRUE(dump->WaitForOutput("emergency node 1", 3s)) << dump->out();
  Stop(*dump);
  const auto lines = Lines(dump->out());
  ASSERT_EQ(lines.size(), 5u) << dump->out();
  // The frame's hex, in a column of 32 characters, then its meaning.
  const std::pair<std::string, std::string> expected[] = {
      {"000 [2] 01 00", "NMT start all nodes"},
      {"701 [1] 05", "heartbeat node 1: operational"},
      {"581 [8] 80 00 20 00 00 00 02 06",
       "SDO answer node 1: abort 0x2000:00 code 0x06020000 (object does not exist in the object dictionary)"},
      {"181 [8] 00 10 00 00 00 F0 FF FF", "TPDO1 node 1: left 4096 counts, right -4096 counts"},
      {"081 [3] 10 23 03", "emergency node 1: error 0x2310 (current), register 0x03"},
  };
  double previous = 0.0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // "    0.512034  601 [8] ...": seconds since the start, with microseconds, in order.
    ASSERT_GT(lines[i].size(), 14u);
    const double seconds = std::stod(lines[i].substr(0, 12));
    EXPECT_GE(seconds, previous);
    previous = seconds;
    EXPECT_EQ(lines[i][5], '.');
    EXPECT_EQ(lines[i].substr(14),
              expected[i].first + std::string(32 - expected[i].first.size(), ' ') + "  " + expected[i].second);
  }
}

TEST_F(CanopenDump, KeepsTheFramesOfTheNodesAskedForAndThoseToAll) {
  auto dump = Start({"--node", "2,3", "--flush"});
  peer.Send(0x701, {0x05});
  peer.Send(0x702, {0x05});
  peer.Send(0x000, {0x02, 0x01});
  peer.Send(0x000, {0x02, 0x03});
  peer.Send(0x080, {});
  peer.Send(0x601, {0x40, 0x41, 0x60, 0, 0, 0, 0, 0});
  peer.Send(0x583, {0x60, 0x17, 0x10, 0, 0, 0, 0, 0});
  ASSERT_TRUE(dump->WaitForOutput("SDO answer node 3", 3s)) << dump->out();
  Stop(*dump);
  const std::string out = dump->out();
  EXPECT_NE(out.find("heartbeat node 2: operational"), std::string::npos) << out;
  EXPECT_NE(out.find("NMT stop node 3"), std::string::npos) << out;
  EXPECT_NE(out.find("SYNC"), std::string::npos) << out;
  EXPECT_EQ(out.find("node 1"), std::string::npos) << out;
  EXPECT_EQ(Lines(out).size(), 4u) << out;
}

struct BadStart {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  const char* message;
};
void PrintTo(const BadStart& c, std::ostream* out) { *out << c.name; }

class CanopenDumpBadStart : public testing::TestWithParam<BadStart> {};

TEST_P(CanopenDumpBadStart, OneLineAndStatusOne) {
  std::vector<std::string> argv{BinPath("canopen_dump")};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto result = axlebus_test::RunToEnd(argv, GetParam().env, 10s);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
  EXPECT_EQ(result.err.rfind("canopen_dump: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

const std::map<std::string, std::string> kNoHub{{"AXLEBUS_CAN_HUB", ChildProcess::kUnset}};
const std::map<std::string, std::string> kHubAtPort1{{"AXLEBUS_CAN_HUB", "127.0.0.1:1"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, CanopenDumpBadStart,
    testing::Values(BadStart{"node_not_a_number", {"--node", "1,x"}, kHubAtPort1, "bad node id \"x\""},
                    BadStart{"node_beyond_127", {"--node", "128"}, kHubAtPort1, "bad node id \"128\""},
                    BadStart{"node_missing", {"--node"}, kHubAtPort1, "--node needs node ids"},
                    BadStart{"unknown_make", {"--make", "maxon"}, kHubAtPort1, "unknown make \"maxon\""},
                    BadStart{
                        "zero_encoder_resolution", {"--encoder-resolution", "0"}, kHubAtPort1, "--encoder-resolution"},
                    BadStart{"unknown_option", {"--frobnicate"}, kHubAtPort1, "unknown option --frobnicate"},
                    BadStart{"two_interfaces", {"can0", "can1"}, kHubAtPort1, "one interface only"},
                    BadStart{"no_hub_listening", {}, kHubAtPort1, "user-space bus hub at 127.0.0.1:1"},
                    BadStart{"unknown_kernel_interface", {"nosuchcan7"}, kNoHub, "interface nosuchcan7"}),
    axlebus_test::CaseName());

}  // namespace
