// What ROS 2's tools see of a node besides its own topics: the parameter services, the
// parameter events and /rosout, with the probe node as the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <rcl_interfaces/msg/log.hpp>
#include <rcl_interfaces/msg/parameter_event.hpp>
#include <rcl_interfaces/msg/parameter_type.hpp>
#include <rcl_interfaces/srv/describe_parameters.hpp>
#include <rcl_interfaces/srv/get_parameter_types.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters_atomically.hpp>

#include "ros2_lite/dds.hpp"
#include "ros2_lite/service_call.hpp"
#include "ros2_lite/typesupport.hpp"
#include "test_kit/child_process.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;
using axlebus_test::RunToEnd;
using rcl_interfaces::msg::ParameterType;
namespace srv = rcl_interfaces::srv;

namespace {

// Samples of one topic, read as `MessageT`, kept in arrival order.
template <typename MessageT>
class Samples {
 public:
  Samples(const std::string& topic, const ros2_lite::QosSettings& qos)
      : type_(ros2_lite::MessageTypeOf<MessageT>()), reader_("rt" + topic, type_.dds_name, qos, [this] {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++arrivals_;
          }
          cv_.notify_all();
        }) {}
  // The first sample (from now on) that `matches`; empty after `timeout`.
  template <typename Predicate>
  std::optional<MessageT> Next(Predicate matches, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> cdr;
    while (std::chrono::steady_clock::now() < end) {
      while (reader_.Take(cdr)) {
        MessageT message;
        ros2_lite::Deserialize(type_.members, cdr.data(), cdr.size(), &message);
        if (matches(message)) return message;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, 50ms);
    }
    return std::nullopt;
  }
  std::size_t matched() const { return reader_.matched(); }

 private:
  ros2_lite::MessageType type_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t arrivals_ = 0;
  ros2_lite::Reader reader_;
};

rcl_interfaces::msg::Parameter Param(const std::string& name, rcl_interfaces::msg::ParameterValue value) {
  rcl_interfaces::msg::Parameter p;
  p.name = name;
  p.value = std::move(value);
  return p;
}
rcl_interfaces::msg::ParameterValue Integer(std::int64_t v) {
  rcl_interfaces::msg::ParameterValue m;
  m.type = ParameterType::PARAMETER_INTEGER;
  m.integer_value = v;
  return m;
}
rcl_interfaces::msg::ParameterValue Double(double v) {
  rcl_interfaces::msg::ParameterValue m;
  m.type = ParameterType::PARAMETER_DOUBLE;
  m.double_value = v;
  return m;
}

// The probe serving its parameters, for the tests of this file.
class ParameterServices : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(probe_.WaitForOutput("spinning", 10s)) << probe_.err(); }
  void TearDown() override {
    probe_.Signal(SIGINT);
    EXPECT_EQ(probe_.Wait(5s), 0) << probe_.err();
  }
  template <typename ServiceT>
  typename ServiceT::Response Call(const std::string& service, const typename ServiceT::Request& request) {
    auto response = ros2_lite::CallService<ServiceT>("/probe/" + service, request, 10s);
    if (!response) ADD_FAILURE() << "no answer from /probe/" << service;
    return response.value_or(typename ServiceT::Response());
  }
  ChildProcess probe_{{BinPath("probe_node"), "serve"}};
};

TEST_F(ParameterServices, EveryNodeHasTheSixServicesUnderItsName) {
  auto list = RunToEnd({BinPath("ros2lite"), "service", "list", "-t"});
  for (const char* line : {"/probe/describe_parameters [rcl_interfaces/srv/DescribeParameters]",
                           "/probe/get_parameter_types [rcl_interfaces/srv/GetParameterTypes]",
                           "/probe/get_parameters [rcl_interfaces/srv/GetParameters]",
                           "/probe/list_parameters [rcl_interfaces/srv/ListParameters]",
                           "/probe/set_parameters [rcl_interfaces/srv/SetParameters]",
                           "/probe/set_parameters_atomically [rcl_interfaces/srv/SetParametersAtomically]"})
    EXPECT_NE(list.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << list.out;
  auto topics = RunToEnd({BinPath("ros2lite"), "topic", "list", "-t"});
  EXPECT_NE(topics.out.find("/parameter_events [rcl_interfaces/msg/ParameterEvent]\n"), std::string::npos)
      << topics.out;
  EXPECT_NE(topics.out.find("/rosout [rcl_interfaces/msg/Log]\n"), std::string::npos) << topics.out;
}

TEST_F(ParameterServices, GetTypesAndDescribeAnswerForDeclaredNamesOnly) {
  srv::GetParameters::Request get;
  get.names = {"control_frequency", "device", "pose_covariance_diagonal"};
  auto values = Call<srv::GetParameters>("get_parameters", get).values;
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].type, ParameterType::PARAMETER_INTEGER);
  EXPECT_EQ(values[0].integer_value, 50);
  EXPECT_EQ(values[1].string_value, "can0");
  EXPECT_EQ(values[2].double_array_value, (std::vector<double>{0.1, 0.2}));
  // One undeclared name empties the whole answer, as rclcpp's service does.
  get.names = {"control_frequency", "nope"};
  EXPECT_TRUE(Call<srv::GetParameters>("get_parameters", get).values.empty());

  srv::GetParameterTypes::Request types;
  types.names = {"speed_enable", "wheel_radius"};
  EXPECT_EQ(Call<srv::GetParameterTypes>("get_parameter_types", types).types,
            (std::vector<std::uint8_t>{ParameterType::PARAMETER_BOOL, ParameterType::PARAMETER_DOUBLE}));

  srv::DescribeParameters::Request describe;
  describe.names = {"wheel_count"};
  auto descriptors = Call<srv::DescribeParameters>("describe_parameters", describe).descriptors;
  ASSERT_EQ(descriptors.size(), 1u);
  EXPECT_EQ(descriptors[0].name, "wheel_count");
  EXPECT_EQ(descriptors[0].type, ParameterType::PARAMETER_INTEGER);
  EXPECT_EQ(descriptors[0].description, "wheels on the base");
  EXPECT_TRUE(descriptors[0].read_only);
  describe.names = {"nope"};
  EXPECT_TRUE(Call<srv::DescribeParameters>("describe_parameters", describe).descriptors.empty());
}

struct ListCase {
  std::vector<std::string> prefixes;
  std::uint64_t depth;
  std::vector<std::string> names;
  std::vector<std::string> prefixes_out;
};
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << "prefixes:";
  for (const auto& p : c.prefixes) *os << " " << p;
  *os << " depth " << c.depth;
}

TEST_F(ParameterServices, ListFollowsPrefixesAndDepthAsRclcpp) {
  const std::vector<std::string> all = {
      "control_frequency", "device",      "linear.x.max_jerk", "pose_covariance_diagonal",
      "speed_enable",      "wheel_count", "wheel_radius"};
  const std::vector<ListCase> cases = {
      {{}, srv::ListParameters::Request::DEPTH_RECURSIVE, all, {"linear.x"}},
      // Depth counts the dots of a name: one level leaves the nested name out.
      {{},
       1,
       {"control_frequency", "device", "pose_covariance_diagonal", "speed_enable", "wheel_count", "wheel_radius"},
       {}},
      {{"linear"}, 0, {"linear.x.max_jerk"}, {"linear.x"}},
      {{"linear"}, 2, {}, {}},
      {{"linear.x"}, 2, {"linear.x.max_jerk"}, {"linear.x"}},
      {{"device"}, 1, {"device"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    srv::ListParameters::Request request;
    request.prefixes = c.prefixes;
    request.depth = c.depth;
    auto result = Call<srv::ListParameters>("list_parameters", request).result;
    EXPECT_EQ(result.names, c.names);
    EXPECT_EQ(result.prefixes, c.prefixes_out);
  }
}

TEST_F(ParameterServices, SetStoresDeclaredValuesAndRefusesAsRclcpp) {
  Samples<rcl_interfaces::msg::ParameterEvent> events("/parameter_events", ros2_lite::QosSettings{});
  srv::SetParameters::Request set;
  set.parameters = {Param("control_frequency", Integer(75)), Param("control_frequency", Double(75.0)),
                    Param("nope", Integer(1)), Param("wheel_count", Integer(4))};
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (events.matched() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  auto results = Call<srv::SetParameters>("set_parameters", set).results;
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].successful) << results[0].reason;
  EXPECT_EQ(results[0].reason, "");
  EXPECT_FALSE(results[1].successful);
  EXPECT_EQ(results[1].reason,
            "Wrong parameter type, parameter {control_frequency} is of type {integer}, setting it to {double} is not "
            "allowed.");
  EXPECT_FALSE(results[2].successful);
  EXPECT_EQ(results[2].reason, "parameter 'nope' cannot be set because it was not declared");
  EXPECT_FALSE(results[3].successful);
  EXPECT_EQ(results[3].reason, "parameter 'wheel_count' cannot be set because it is read-only");

  srv::GetParameters::Request get;
  get.names = {"control_frequency", "wheel_count"};
  auto values = Call<srv::GetParameters>("get_parameters", get).values;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].integer_value, 75);  // the stored value; the program read its own at start
  EXPECT_EQ(values[1].integer_value, 2);

  auto event = events.Next([](const auto& e) { return !e.changed_parameters.empty(); }, 5s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->node, "/probe");
  ASSERT_EQ(event->changed_parameters.size(), 1u);
  EXPECT_EQ(event->changed_parameters[0].name, "control_frequency");
  EXPECT_EQ(event->changed_parameters[0].value.integer_value, 75);
  EXPECT_TRUE(event->new_parameters.empty());
  EXPECT_GT(event->stamp.sec, 0);

  // Atomically: all or nothing, and an undeclared name refuses the whole set with rclcpp's text.
  srv::SetParametersAtomically::Request atomic;
  atomic.parameters = {Param("control_frequency", Integer(80)), Param("nope", Integer(1))};
  auto refused = Call<srv::SetParametersAtomically>("set_parameters_atomically", atomic).result;
  EXPECT_FALSE(refused.successful);
  EXPECT_EQ(refused.reason, "One or more parameters were not declared before setting");
  atomic.parameters = {Param("control_frequency", Integer(80)), Param("wheel_radius", Integer(1))};
  refused = Call<srv::SetParametersAtomically>("set_parameters_atomically", atomic).result;
  EXPECT_FALSE(refused.successful);
  get.names = {"control_frequency"};
  values = Call<srv::GetParameters>("get_parameters", get).values;
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].integer_value, 75);
}

// ros2lite param prints what ros2 param prints, on the same streams.
TEST_F(ParameterServices, Ros2liteParamListGetSetDump) {
  const auto param = [](std::vector<std::string> words) {
    words.insert(words.begin(), {BinPath("ros2lite"), "param"});
    return RunToEnd(words);
  };
  auto list = param({"list", "/probe"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "  control_frequency\n  device\n  linear.x.max_jerk\n  pose_covariance_diagonal\n  speed_enable\n"
            "  wheel_count\n  wheel_radius\n");

  struct Get {
    const char* name;
    const char* line;
  };
  for (const Get& get : {Get{"control_frequency", "Integer value is: 50\n"}, Get{"device", "String value is: can0\n"},
                         Get{"speed_enable", "Boolean value is: False\n"},
                         Get{"pose_covariance_diagonal", "Double values are: array('d', [0.1, 0.2])\n"}}) {
    auto got = param({"get", "probe", get.name});  // a name without its slash, as ros2 takes it
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, get.line);
  }
  auto missing = param({"get", "/probe", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Parameter not set\n");

  auto set = param({"set", "/probe", "wheel_radius", "0.125"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Set parameter successful\n");
  struct Refused {
    const char* name;
    const char* value;
    const char* reason;
  };
  for (const Refused& r :
       {Refused{"wheel_radius", "abc",
                "Wrong parameter type, parameter {wheel_radius} is of type {double}, setting it to {string} is not "
                "allowed."},
        Refused{"wheel_radius", "1",
                "Wrong parameter type, parameter {wheel_radius} is of type {double}, setting it "
                "to {integer} is not allowed."},
        Refused{"nope", "1", "parameter 'nope' cannot be set because it was not declared"},
        Refused{"wheel_count", "3", "parameter 'wheel_count' cannot be set because it is read-only"}}) {
    auto refused = param({"set", "/probe", r.name, r.value});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, std::string("Setting parameter failed: ") + r.reason + "\n");
  }

  auto dump = param({"dump", "/probe"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out,
            "/probe:\n"
            "  ros__parameters:\n"
            "    control_frequency: 50\n"
            "    device: can0\n"
            "    linear:\n"
            "      x:\n"
            "        max_jerk: 0.0\n"
            "    pose_covariance_diagonal:\n"
            "    - 0.1\n"
            "    - 0.2\n"
            "    speed_enable: false\n"
            "    wheel_count: 2\n"
            "    wheel_radius: 0.125\n"
            "\n");

  auto nobody = param({"list", "/nobody"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.err, "Node not found\n");
}

TEST_F(ParameterServices, RosoutCarriesTheNodesLogLines) {
  // Transient local, as rcl's publisher: a reader that comes later still gets the line.
  ros2_lite::QosSettings qos;
  qos.depth = 1000;
  qos.transient_local = true;
  Samples<rcl_interfaces::msg::Log> rosout("/rosout", qos);
  auto line = rosout.Next([](const auto& l) { return l.name == "probe"; }, 10s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->level, rcl_interfaces::msg::Log::INFO);
  EXPECT_EQ(line->msg, "serving 7 parameters");
  EXPECT_EQ(line->function, "main");
  EXPECT_NE(line->file.find("probe_node.cpp"), std::string::npos) << line->file;
  EXPECT_GT(line->line, 0u);
  EXPECT_GT(line->stamp.sec, 0);

  // --disable-rosout-logs keeps a node's lines off /rosout, as in rcl.
  ChildProcess quiet({BinPath("probe_node"), "serve", "--ros-args", "-r", "__node:=quiet", "--disable-rosout-logs"});
  ASSERT_TRUE(quiet.WaitForOutput("spinning", 10s)) << quiet.err();
  EXPECT_NE(quiet.err().find("[quiet]: serving 7 parameters"), std::string::npos) << quiet.err();
  EXPECT_FALSE(rosout.Next([](const auto& l) { return l.name == "quiet"; }, 2s).has_value());
  quiet.Signal(SIGINT);
  EXPECT_EQ(quiet.Wait(5s), 0);
}

}  // namespace
