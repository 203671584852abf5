// The layer between processes, the command line and the tool, with real programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "test_kit/case_name.h"
#include "test_kit/child_process.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;
using axlebus_test::RunToEnd;

namespace {

TEST(Programs, TopicsAndServicesBetweenProcesses) {
  ChildProcess probe({BinPath("probe_node"), "spin"});
  ASSERT_TRUE(probe.WaitForOutput("spinning", 10s)) << probe.err();

  auto list = RunToEnd({BinPath("ros2lite"), "topic", "list", "-t"});
  EXPECT_NE(list.out.find("/count [std_msgs/msg/UInt16]"), std::string::npos) << list.out << list.err;

  auto echo = RunToEnd({BinPath("ros2lite"), "topic", "echo", "/count", "--once", "--timeout", "10"});
  EXPECT_EQ(echo.status, 0) << echo.err;
  EXPECT_TRUE(std::regex_search(echo.out, std::regex("data: [0-9]+\n---"))) << echo.out;

  ChildProcess twist(
      {BinPath("ros2lite"), "topic", "echo", "/echo", "geometry_msgs/msg/Twist", "--once", "--timeout", "10"});
  std::this_thread::sleep_for(500ms);
  auto pub = RunToEnd({BinPath("ros2lite"), "topic", "pub", "/cmd_vel", "geometry_msgs/msg/Twist",
                       "{linear: {x: 0.25}, angular: {z: -1.5}}", "-r", "20", "-t", "20"});
  EXPECT_EQ(pub.status, 0) << pub.err;
  EXPECT_EQ(twist.Wait(10s), 0) << twist.err();
  EXPECT_NE(twist.out().find("linear:\n  x: 0.25\n"), std::string::npos) << twist.out();
  EXPECT_NE(twist.out().find("  z: -1.5\n"), std::string::npos);

  auto call =
      RunToEnd({BinPath("ros2lite"), "service", "call", "/speed_enable", "std_srvs/srv/SetBool", "{data: true}"});
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_NE(call.out.find("response:\nsuccess: true\nmessage: 'enabled'\n"), std::string::npos) << call.out;

  auto hz = RunToEnd({BinPath("ros2lite"), "topic", "hz", "/count", "std_msgs/msg/UInt16", "--duration", "2.5"});
  std::smatch rate;
  ASSERT_TRUE(std::regex_search(hz.out, rate, std::regex("average rate: ([0-9.]+)"))) << hz.out;
  EXPECT_GT(std::stod(rate[1]), 20.0);  // a 50 Hz timer
  EXPECT_LT(std::stod(rate[1]), 80.0);

  probe.Signal(SIGINT);
  EXPECT_EQ(probe.Wait(5s), 0);
  EXPECT_NE(probe.out().find("spin ended"), std::string::npos);
}

TEST(Programs, TerminationEndsSpin) {
  ChildProcess probe({BinPath("probe_node"), "spin"});
  ASSERT_TRUE(probe.WaitForOutput("spinning", 10s));
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(5s), 0);
}

TEST(Programs, ParametersFromAFileAndTheLineAfterIt) {
  const std::string file = testing::TempDir() + "/probe_params.yaml";
  // Keys match the node's full name as rclcpp matches them: "robot: probe:" is /robot/probe,
  // "probe" alone is /probe, another node.
  std::ofstream(file) << "/**:\n  ros__parameters:\n    device: can7\n    wheel_radius: 0.2\n"
                         "robot:\n  probe:\n    ros__parameters:\n      control_frequency: 200\n"
                         "      linear:\n        x:\n          max_jerk: 3.5\n"
                         "probe:\n  ros__parameters:\n    control_frequency: 1\n"
                         "other:\n  ros__parameters:\n    control_frequency: 1\n";
  auto result = RunToEnd({BinPath("probe_node"), "params", "--ros-args", "--params-file", file, "-p",
                          "speed_enable:=true", "-r", "__ns:=/robot"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("node probe ns /robot"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("control_frequency=200 wheel_radius=0.2 device=can7 speed_enable=1 cov=2:0.2 jerk=3.5"),
            std::string::npos)
      << result.out;
}

TEST(Programs, AWrongTypeEndsStartUpWithRclcppsMessage) {
  auto result = RunToEnd({BinPath("probe_node"), "jerk", "--ros-args", "-p", "linear.x.max_jerk:=5.5"});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("rclcpp::exceptions::InvalidParameterTypeException"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("parameter 'linear.x.max_jerk' has invalid type: Wrong parameter type, parameter "
                            "{linear.x.max_jerk} is of type {integer}, setting it to {double} is not allowed."),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find("jerk="), std::string::npos);
}

// A parameter file error ends start-up as the programs end it: one line, status 1.
TEST(Programs, AnAliasInAParameterFileEndsStartUp) {
  const std::string file = testing::TempDir() + "/alias_params.yaml";
  std::ofstream(file) << "probe:\n  ros__parameters:\n    base: &b {x: 1}\n    copy: *b\n";
  auto result = RunToEnd({BinPath("probe_node"), "params", "--ros-args", "--params-file", file});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "probe_node: Couldn't parse params file: '--params-file " + file +
                            "'. Error: Will not support aliasing at line 4 (*b)\n");
}

TEST(Programs, LogFormatAndLevel) {
  auto all = RunToEnd({BinPath("probe_node"), "log", "--ros-args", "--log-level", "debug"});
  EXPECT_TRUE(std::regex_search(all.err, std::regex(R"(\[DEBUG\] \[[0-9]+\.[0-9]{9}\] \[probe\]: debug 1\n)")))
      << all.err;
  EXPECT_TRUE(std::regex_search(all.err, std::regex(R"(\[INFO\] \[[0-9]+\.[0-9]{9}\] \[probe\]: info two\n)")));
  EXPECT_TRUE(std::regex_search(all.err, std::regex(R"(\[FATAL\] \[[0-9]+\.[0-9]{9}\] \[probe\]: fatal\n)")));
  auto warn = RunToEnd({BinPath("probe_node"), "log", "--ros-args", "--log-level", "WARN"},
                       {{"RCUTILS_LOGGING_USE_STDOUT", "1"}});
  EXPECT_EQ(warn.err.find("info two"), std::string::npos);
  EXPECT_NE(warn.err.find("[WARN]"), std::string::npos);
  EXPECT_NE(warn.err.find("[ERROR]"), std::string::npos);
  auto info = RunToEnd({BinPath("probe_node"), "log"}, {{"RCUTILS_LOGGING_USE_STDOUT", "1"}});
  EXPECT_NE(info.out.find("[INFO]"), std::string::npos);  // INFO to stdout when asked
  EXPECT_EQ(info.out.find("[DEBUG]"), std::string::npos);
  EXPECT_NE(info.err.find("[WARN]"), std::string::npos);
}

// An interface package installed in a prefix of AMENT_PREFIX_PATH is found through the
// ament index, as ROS 2's tools find it; its type support library is loaded when one of
// its types is used, and a missing one ends the tool with one clear line.
TEST(Tool, FindsInstalledInterfacePackagesThroughTheAmentIndex) {
  const std::string prefix = testing::TempDir() + "ros2lite_prefix_" + std::to_string(::getpid());
  const std::string index = prefix + "/share/ament_index/resource_index/rosidl_interfaces";
  std::filesystem::create_directories(index);
  std::ofstream(index + "/demo_interfaces") << "msg/Probe.idl\nmsg/Probe.msg\nsrv/Ask.idl\nsrv/Ask.srv\n";
  const std::map<std::string, std::string> env{{"AMENT_PREFIX_PATH", "/nonexistent:" + prefix}};

  auto pub = RunToEnd({BinPath("ros2lite"), "topic", "pub", "/x", "demo_interfaces/msg/Probe", "{}", "--once"}, env);
  EXPECT_EQ(pub.status, 1);
  EXPECT_NE(pub.err.find("ros2lite: cannot load the type support of demo_interfaces: " + prefix +
                         "/lib/libdemo_interfaces__rosidl_typesupport_introspection_cpp.so"),
            std::string::npos)
      << pub.err;
  auto call = RunToEnd({BinPath("ros2lite"), "service", "call", "/x", "demo_interfaces/srv/Tell", "{}"}, env);
  EXPECT_EQ(call.status, 1);
  EXPECT_NE(call.err.find("(known: std_srvs/srv/SetBool, "), std::string::npos) << call.err;
  EXPECT_NE(call.err.find(", demo_interfaces/srv/Ask)"), std::string::npos) << call.err;
  std::filesystem::remove_all(prefix);
}

struct ToolError {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;
};
void PrintTo(const ToolError& c, std::ostream* out) { *out << c.name; }

class ToolErrors : public testing::TestWithParam<ToolError> {};

TEST_P(ToolErrors, ClearMessageAndStatus) {
  std::vector<std::string> argv{BinPath("ros2lite")};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  auto result = RunToEnd(argv);
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolErrors,
    testing::Values(
        ToolError{"malformed_yaml",
                  {"topic", "pub", "/x", "geometry_msgs/msg/Twist", "{linear: [", "--once"},
                  1,
                  "malformed YAML"},
        ToolError{"unknown_message_type",
                  {"topic", "pub", "/x", "geometry_msgs/msg/Twst", "{}", "--once"},
                  1,
                  "unknown message type \"geometry_msgs/msg/Twst\""},
        ToolError{"value_beyond_its_field",
                  {"topic", "pub", "/x", "std_msgs/msg/UInt16", "{data: 70000}", "--once"},
                  1,
                  "data: \"70000\""},
        ToolError{
            "unknown_service_type", {"service", "call", "/x", "std_srvs/srv/SetBol", "{}"}, 1, "unknown service type"},
        ToolError{"service_not_available",
                  {"service", "call", "/nobody", "std_srvs/srv/SetBool", "{data: true}", "--timeout", "1"},
                  1,
                  "service /nobody is not available"},
        ToolError{"invalid_topic_name",
                  {"topic", "echo", "bad topic name!!", "std_msgs/msg/UInt16", "--timeout", "1"},
                  1,
                  "ros2lite: Invalid topic name: topic name must not contain characters other than alphanumerics, "
                  "'_', '~', '{', or '}': 'bad topic name!!' (at index 3)\n"},
        ToolError{"topic_name_too_long",
                  {"topic", "pub", std::string(65533, 'a'), "std_msgs/msg/UInt16", "{}", "--once"},
                  1,
                  "topic length should not exceed '255U - 8U'"},
        ToolError{"empty_service_name",
                  {"service", "call", "", "std_srvs/srv/SetBool", "{}"},
                  1,
                  "ros2lite: Invalid service name: topic name must not be empty string: '' (at index 0)\n"},
        ToolError{"unknown_verb", {"topic", "frobnicate"}, 2, "usage: ros2lite"}),
    axlebus_test::CaseName());

}  // namespace
