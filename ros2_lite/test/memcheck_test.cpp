// The ros2lite tool under valgrind's memcheck, in its own test program: each run under
// valgrind takes seconds, so its time bound is its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_kit/child_process.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;
using axlebus_test::RunToEnd;

namespace {

// The tool under memcheck, sending and receiving samples whose size is not a multiple of 4
// (Cyclone sends each rounded up, so a sample without its own padding is read past its end),
// against itself and against a node's service. Any memcheck error ends a run with status 99.
// Cyclone's own known noise is in valgrind.supp, with the reason.
std::vector<std::string> UnderMemcheck(std::vector<std::string> args) {
  std::vector<std::string> argv{ROS2_LITE_VALGRIND, "--tool=memcheck", "--error-exitcode=99",
                                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one argument, joined
                                "--suppressions=" ROS2_LITE_VALGRIND_SUPPRESSIONS, BinPath("ros2lite")};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(Tool, PublishEchoAndCallCleanUnderMemcheck) {
  ASSERT_TRUE(std::filesystem::exists(ROS2_LITE_VALGRIND)) << "valgrind is missing: scripts/common.sh installs it";
  ChildProcess probe({BinPath("probe_node"), "spin"});
  ASSERT_TRUE(probe.WaitForOutput("spinning", 10s)) << probe.err();

  // UInt16: 6 bytes with the encapsulation header. The publisher runs until the echo has one.
  ChildProcess echo(UnderMemcheck({"topic", "echo", "/memcheck", "std_msgs/msg/UInt16", "--once", "--timeout", "90"}));
  ChildProcess pub(UnderMemcheck({"topic", "pub", "/memcheck", "std_msgs/msg/UInt16", "{data: 513}", "-r", "10"}));
  EXPECT_EQ(echo.Wait(100s), 0) << echo.err();
  EXPECT_NE(echo.out().find("data: 513\n---"), std::string::npos) << echo.out();
  EXPECT_NE(echo.err().find("ERROR SUMMARY: 0 errors"), std::string::npos) << echo.err();
  pub.Signal(SIGINT);
  EXPECT_EQ(pub.Wait(30s), 0) << pub.err();
  EXPECT_NE(pub.out().find("publishing #1: {data: 513}"), std::string::npos) << pub.out();
  EXPECT_NE(pub.err().find("ERROR SUMMARY: 0 errors"), std::string::npos) << pub.err();

  // A SetBool request: 21 bytes with the header.
  auto call = RunToEnd(
      UnderMemcheck({"service", "call", "/speed_enable", "std_srvs/srv/SetBool", "{data: true}", "--timeout", "90"}),
      {}, 100s);
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_NE(call.out.find("response:\nsuccess: true\nmessage: 'enabled'\n"), std::string::npos) << call.out;
  EXPECT_NE(call.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << call.err;
}

}  // namespace
