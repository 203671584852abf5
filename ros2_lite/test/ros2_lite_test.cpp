// The layer in one process: wire format, messages, services, parameters, names,
// executors and rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include <corvane_protocol/msg/exception_handle.hpp>
#include <corvane_protocol/srv/robot_base_param_get.hpp>
#include <geometry_msgs/msg/twist.hpp>
#include <nav_msgs/msg/odometry.hpp>
#include <std_msgs/msg/u_int16.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include "rclcpp/rclcpp.hpp"
#include "ros2_lite/dds.hpp"
#include "ros2_lite/registry.hpp"
#include "ros2_lite/yaml_message.hpp"
#include "test_kit/case_name.h"

using namespace std::chrono_literals;

namespace {

void Init(const std::vector<std::string>& args = {}) {
  std::vector<const char*> argv{"test"};
  for (auto& a : args) argv.push_back(a.c_str());
  rclcpp::init(static_cast<int>(argv.size()), argv.data());
}

class Layer : public testing::Test {
 protected:
  void TearDown() override { rclcpp::shutdown(); }
};

TEST(Wire, TwistIsPlainLittleEndianCdr) {
  geometry_msgs::msg::Twist twist;
  twist.linear.x = 1.0;
  twist.angular.z = -2.0;
  std::vector<std::uint8_t> cdr;
  ros2_lite::Serialize(ros2_lite::MessageTypeOf<geometry_msgs::msg::Twist>().members, &twist, cdr);
  ASSERT_EQ(cdr.size(), 4u + 6 * 8);
  EXPECT_EQ(std::vector<std::uint8_t>(cdr.begin(), cdr.begin() + 4), (std::vector<std::uint8_t>{0, 1, 0, 0}));
  double values[6];
  std::memcpy(values, cdr.data() + 4, sizeof(values));
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[5], -2.0);
  EXPECT_EQ(ros2_lite::MessageTypeOf<geometry_msgs::msg::Twist>().dds_name, "geometry_msgs::msg::dds_::Twist_");
}

TEST(Wire, StringsAndAlignmentFollowCdr) {
  corvane_protocol::msg::ExceptionHandle m;
  m.header.stamp.sec = 7;
  m.header.frame_id = "ab";
  m.error_code = 100200002;
  m.error_msg = "x";
  std::vector<std::uint8_t> cdr;
  const auto* members = ros2_lite::MessageTypeOf<corvane_protocol::msg::ExceptionHandle>().members;
  ros2_lite::Serialize(members, &m, cdr);
  // sec(4) nanosec(4) len(4)=3 "ab\0" pad(1) error_code(4) len(4)=2 "x\0"
  ASSERT_EQ(cdr.size(), 4u + 4 + 4 + 4 + 3 + 1 + 4 + 4 + 2);
  EXPECT_EQ(cdr[4 + 8], 3);
  EXPECT_EQ(cdr[4 + 12], 'a');
  corvane_protocol::msg::ExceptionHandle back;
  ros2_lite::Deserialize(members, cdr.data(), cdr.size(), &back);
  EXPECT_EQ(back, m);
  cdr.resize(cdr.size() - 3);
  EXPECT_THROW(ros2_lite::Deserialize(members, cdr.data(), cdr.size(), &back), std::runtime_error);
}

// Cyclone sends a sample rounded up to a multiple of 4 bytes, reading that many from our
// sample: the sample itself carries the zeros, so nothing past its end goes on the wire. A
// reader in this process gets the very sample the writer made.
TEST(Wire, SamplesCarryZerosUpToAMultipleOfFour) {
  ros2_lite::QosSettings qos;
  qos.keep_all = true;
  const std::string type = ros2_lite::MessageTypeOf<std_msgs::msg::UInt16>().dds_name;
  ros2_lite::Reader reader("rt/padding_check", type, qos, [] {});
  ros2_lite::Writer writer("rt/padding_check", type, qos);
  for (std::size_t size : {4u, 5u, 6u, 7u, 8u, 21u}) {
    std::vector<std::uint8_t> sample(size, 0xa5);
    sample[0] = 0x00, sample[1] = 0x01, sample[2] = 0x00, sample[3] = 0x00;
    ASSERT_TRUE(writer.Write(sample));
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 5000 && !reader.Take(got); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(got.size(), (size + 3) / 4 * 4) << size;
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), got.begin())) << size;
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(size), got.end(), [](std::uint8_t b) { return b == 0; }))
        << size;
  }
}

// Every generated type survives YAML text, CDR and back unchanged.
TEST(Wire, EveryTypeRoundTrips) {
  for (const auto& entry : ros2_lite::MessageTypes()) {
    const auto* members = entry.members();
    ros2_lite::DynamicMessage original(members);
    const std::string yaml = ros2_lite::ToYaml(members, original.data());
    ros2_lite::DynamicMessage parsed(members);
    ros2_lite::FromYaml(members, yaml, parsed.data());
    std::vector<std::uint8_t> a, b;
    ros2_lite::Serialize(members, original.data(), a);
    ros2_lite::Serialize(members, parsed.data(), b);
    EXPECT_EQ(a, b) << entry.name;
    ros2_lite::DynamicMessage decoded(members);
    ros2_lite::Deserialize(members, a.data(), a.size(), decoded.data());
    EXPECT_EQ(ros2_lite::ToYaml(members, decoded.data()), yaml) << entry.name;
  }
  EXPECT_GE(ros2_lite::ServiceTypes().size(), 4u);
}

// Strings that printed YAML must quote or escape: each prints and reads back unchanged, and
// a plain one keeps the single quotes `ros2 topic echo` prints. "mo'od'" is the frame id the
// fuzzer first broke the printer with: it printed 'mo'od'', which is no YAML at all.
TEST(Wire, PrintedStringsReadBackUnchanged) {
  const auto* members = ros2_lite::MessageTypeOf<corvane_protocol::msg::ExceptionHandle>().members;
  const std::string texts[] = {"mo'od'",
                               "it's",
                               "'",
                               "''",
                               "\"quoted\"",
                               "a: b",
                               "# not a comment",
                               "- dash",
                               "[x]",
                               "{y}",
                               "  spaces around  ",
                               "line\nbreak",
                               "two\n\nbreaks",
                               "trailing\n",
                               "tab\there",
                               std::string("nul\0inside", 10),
                               "\x01\x7f control",
                               "back\\slash",
                               "*alias",
                               "&anchor",
                               "!tag",
                               "%directive",
                               "@",
                               "`",
                               "~",
                               "null",
                               "true",
                               "12",
                               "",
                               "caf\xc3\xa9"};
  for (const std::string& text : texts) {
    corvane_protocol::msg::ExceptionHandle m;
    m.header.frame_id = text;
    m.error_msg = text;
    const std::string yaml = ros2_lite::ToYaml(members, &m);
    corvane_protocol::msg::ExceptionHandle back;
    try {
      ros2_lite::FromYaml(members, yaml, &back);
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << "printed\n" << yaml << "does not read back: " << e.what();
      continue;
    }
    EXPECT_EQ(back.header.frame_id, text) << yaml;
    EXPECT_EQ(back.error_msg, text) << yaml;
  }
  corvane_protocol::msg::ExceptionHandle plain;
  plain.error_msg = "over current";
  EXPECT_NE(ros2_lite::ToYaml(members, &plain).find("error_msg: 'over current'\n"), std::string::npos);
}

struct BadYaml {
  const char* name;
  const char* text;
  const char* error;
};
void PrintTo(const BadYaml& c, std::ostream* out) { *out << c.name; }

class YamlErrors : public testing::TestWithParam<BadYaml> {};

TEST_P(YamlErrors, NameTheProblem) {
  const auto* members = ros2_lite::MessageTypeOf<nav_msgs::msg::Odometry>().members;
  nav_msgs::msg::Odometry m;
  try {
    ros2_lite::FromYaml(members, GetParam().text, &m);
    FAIL() << "accepted " << GetParam().text;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().error), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YamlErrors,
    testing::Values(BadYaml{"unclosed_brace", "{pose: {pose: {position: {x: 1}}", "malformed YAML"},
                    BadYaml{"unknown_field", "{twist: {twist: {linear: {w: 1}}}}",
                            "unknown field 'twist.twist.linear.w'"},
                    BadYaml{"short_array", "{pose: {covariance: [1, 2]}}", "expected 36 values, got 2"},
                    BadYaml{"negative_unsigned", "{header: {stamp: {sec: -1, nanosec: -5}}}", "header.stamp.nanosec"},
                    BadYaml{"word_for_number", "{pose: {pose: {position: {x: fast}}}}", "\"fast\" is not a number"},
                    BadYaml{"list_for_message", "[1, 2]", "expected a map of fields"}),
    axlebus_test::CaseName());

TEST_F(Layer, PublishSubscribeKeepsEveryField) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("roundtrip");
  std::promise<nav_msgs::msg::Odometry> got;
  bool first = true;
  auto sub = node->create_subscription<nav_msgs::msg::Odometry>("odom", rclcpp::QoS(rclcpp::KeepLast(10)),
                                                                [&](const nav_msgs::msg::Odometry& m) {
                                                                  if (first) got.set_value(m);
                                                                  first = false;
                                                                });
  auto pub = node->create_publisher<nav_msgs::msg::Odometry>("odom", 10);
  nav_msgs::msg::Odometry sent;
  sent.header.stamp = rclcpp::Time(1700000000, 123456789);
  sent.header.frame_id = "odom";
  sent.child_frame_id = "base_link";
  sent.pose.pose.position.x = 1.25;
  sent.pose.pose.orientation.z = 0.5;
  for (int i = 0; i < 36; ++i) sent.pose.covariance[i] = i * 0.5, sent.twist.covariance[i] = -i;
  sent.twist.twist.angular.z = -0.75;
  std::thread spinner([&] { rclcpp::spin(node); });
  auto future = got.get_future();
  for (int i = 0; i < 100 && future.wait_for(20ms) != std::future_status::ready; ++i) pub->publish(sent);
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(future.get(), sent);
  rclcpp::shutdown();
  spinner.join();
}

// Samples that wait in the reader before anyone spins are all delivered, in order, by the
// executor alone: a subscription takes them in batches and must look again while a batch may
// have left one behind, however many there are (odd and even counts).
TEST_F(Layer, EverySampleWaitingBeforeTheSpinIsDelivered) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("backlog");
  std::vector<double> got;
  auto sub = node->create_subscription<geometry_msgs::msg::Twist>(
      "backlog", rclcpp::QoS(rclcpp::KeepAll()),
      [&](const geometry_msgs::msg::Twist& m) { got.push_back(m.linear.x); });
  auto pub = node->create_publisher<geometry_msgs::msg::Twist>("backlog", rclcpp::QoS(rclcpp::KeepAll()));
  std::vector<double> sent;
  for (int count : {1, 2, 7}) {
    for (int i = 0; i < count; ++i) {
      geometry_msgs::msg::Twist twist;
      twist.linear.x = static_cast<double>(sent.size());
      sent.push_back(twist.linear.x);
      pub->publish(twist);  // delivered to a reader of the same process as it is written
    }
    for (int i = 0; i < 200 && got.size() < sent.size(); ++i) {
      rclcpp::spin_some(node);
      if (got.size() < sent.size()) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(got, sent) << "after a backlog of " << count;
  }
}

// A writer of garbage: every malformed sample is dropped and counted, the log gets one line
// for the first and a count for the rest (written at the latest when the subscription goes
// away), and the good message after them still arrives.
TEST_F(Layer, AGarbageWriterGetsALineAndACountNotALinePerSample) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("flooded");
  std::atomic<int> good{0};
  auto sub = node->create_subscription<geometry_msgs::msg::Twist>("garbage", rclcpp::QoS(rclcpp::KeepAll()),
                                                                  [&](const geometry_msgs::msg::Twist& m) {
                                                                    if (m.linear.x == 4.5) ++good;
                                                                  });
  ros2_lite::QosSettings qos;
  qos.keep_all = true;
  ros2_lite::Writer writer("rt/garbage", ros2_lite::MessageTypeOf<geometry_msgs::msg::Twist>().dds_name, qos);
  for (int i = 0; i < 500 && writer.matched() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(writer.matched(), 0u);
  testing::internal::CaptureStderr();
  std::thread spinner([&] { rclcpp::spin(node); });
  constexpr int kGarbage = 500;
  for (int i = 0; i < kGarbage; ++i) {
    const std::vector<std::uint8_t> bad = i % 2 ? std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x00, 0x01}
                                                : std::vector<std::uint8_t>{0x00, 0x0a, 0x00, 0x00};
    ASSERT_TRUE(writer.Write(bad));
  }
  geometry_msgs::msg::Twist twist;
  twist.linear.x = 4.5;
  std::vector<std::uint8_t> cdr;
  ros2_lite::Serialize(ros2_lite::MessageTypeOf<geometry_msgs::msg::Twist>().members, &twist, cdr);
  ASSERT_TRUE(writer.Write(cdr));
  for (int i = 0; i < 2000 && good == 0; ++i) std::this_thread::sleep_for(10ms);
  rclcpp::shutdown();
  spinner.join();
  sub.reset();  // writes what is still counted
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(good.load(), 1);
  std::size_t first_lines = 0, count_lines = 0;
  long counted = 0;
  std::smatch match;
  const std::regex count_line("([0-9]+) more malformed messages? on /garbage in the last [0-9.]+ s \\(last: ");
  for (auto it = err.cbegin(); std::regex_search(it, err.cend(), match, count_line); it = match[0].second) {
    counted += std::stol(match[1]);
    ++count_lines;
  }
  for (std::size_t at = 0; (at = err.find("dropped a malformed message on /garbage: ", at)) != std::string::npos; ++at)
    ++first_lines;
  EXPECT_EQ(first_lines, 1u) << err;
  EXPECT_GE(count_lines, 1u) << err;
  EXPECT_EQ(counted, kGarbage - 1) << err;
}

// A peer that writes big-endian CDR, as a writer of raw samples on the topics: its messages
// reach the subscription, its request reaches the service, and the reply comes back to its
// request id (little-endian, as we always write).
TEST_F(Layer, BigEndianPeersAreUnderstood) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("big_endian");
  std::atomic<double> turn{0};
  auto sub = node->create_subscription<geometry_msgs::msg::Twist>(
      "be_twist", 10, [&](const geometry_msgs::msg::Twist& m) { turn = m.angular.z; });
  std::atomic<bool> asked{false};
  auto service = node->create_service<std_srvs::srv::SetBool>(
      "be_enable", [&](const std::shared_ptr<std_srvs::srv::SetBool::Request> request,
                       std::shared_ptr<std_srvs::srv::SetBool::Response> response) {
        asked = request->data;
        response->success = true;
        response->message = "on";
      });
  std::thread spinner([&] { rclcpp::spin(node); });
  auto big = [](std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
    while ((out.size() - 4) % n) out.push_back(0);
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  std::vector<std::uint8_t> twist{0x00, 0x00, 0x00, 0x00};  // CDR_BE
  for (double d : {0.0, 0.0, 0.0, 0.0, 0.0, -1.25}) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    big(twist, bits, 8);
  }
  std::vector<std::uint8_t> request{0x00, 0x00, 0x00, 0x00};
  big(request, 0x0102030405060708ull, 8);
  big(request, 77, 8);
  request.push_back(1);
  ros2_lite::Writer twist_writer("rt/be_twist", ros2_lite::MessageTypeOf<geometry_msgs::msg::Twist>().dds_name, {});
  ros2_lite::Writer request_writer("rq/be_enableRequest",
                                   ros2_lite::MessageTypeOf<std_srvs::srv::SetBool::Request>().dds_name, {});
  ros2_lite::Reader reply_reader("rr/be_enableReply",
                                 ros2_lite::MessageTypeOf<std_srvs::srv::SetBool::Response>().dds_name, {}, [] {});
  for (int i = 0; i < 500 && (request_writer.matched() == 0 || reply_reader.matched() == 0); ++i)
    std::this_thread::sleep_for(10ms);
  request_writer.Write(request);
  std::vector<std::uint8_t> reply;
  for (int i = 0; i < 500 && (turn == 0 || !reply_reader.Take(reply)); ++i) {
    twist_writer.Write(twist);
    std::this_thread::sleep_for(10ms);
  }
  rclcpp::shutdown();
  spinner.join();
  EXPECT_EQ(turn.load(), -1.25);
  EXPECT_TRUE(asked.load());
  std_srvs::srv::SetBool::Response response;
  ros2_lite::RequestHeader header;
  ASSERT_NO_THROW(ros2_lite::Deserialize(ros2_lite::MessageTypeOf<std_srvs::srv::SetBool::Response>().members,
                                         reply.data(), reply.size(), &response, &header));
  EXPECT_EQ(reply[1], 0x01);
  EXPECT_EQ(header.guid, 0x0102030405060708ull);
  EXPECT_EQ(header.sequence, 77);
  EXPECT_TRUE(response.success);
  EXPECT_EQ(response.message, "on");
}

TEST_F(Layer, ServicesAnswerTheirClient) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("services");
  auto service = node->create_service<corvane_protocol::srv::RobotBaseParamGet>(
      "robot_base_param_get", [](const std::shared_ptr<corvane_protocol::srv::RobotBaseParamGet::Request>,
                                 std::shared_ptr<corvane_protocol::srv::RobotBaseParamGet::Response> response) {
        response->kp = 5, response->ki = 6, response->kd = 7, response->success = true;
      });
  auto client = node->create_client<corvane_protocol::srv::RobotBaseParamGet>("robot_base_param_get");
  ASSERT_TRUE(client->wait_for_service(5s));
  auto result = client->async_send_request(std::make_shared<corvane_protocol::srv::RobotBaseParamGet::Request>());
  ASSERT_EQ(rclcpp::spin_until_future_complete(node, result.future, 5s), rclcpp::FutureReturnCode::SUCCESS);
  const auto response = result.get();
  EXPECT_EQ(response->kp + response->ki + response->kd, 18u);
  EXPECT_TRUE(response->success);
}

TEST_F(Layer, ParametersFromTheCommandLine) {
  Init({"--ros-args", "-p", "control_frequency:=100", "-p", "device:=vcan1", "-p", "speed_enable:=true", "-p",
        "pose_covariance_diagonal:=[0.5, 1.5, 2.0]"});
  auto node = std::make_shared<rclcpp::Node>("params");
  EXPECT_EQ(node->declare_parameter("control_frequency", 50), 100);
  EXPECT_EQ(node->declare_parameter("device", "can0"), "vcan1");
  EXPECT_TRUE(node->declare_parameter("speed_enable", false));
  EXPECT_EQ(node->declare_parameter("pose_covariance_diagonal", std::vector<double>{}),
            (std::vector<double>{0.5, 1.5, 2.0}));
  EXPECT_EQ(node->declare_parameter("wheel_radius", 0.1), 0.1);  // default
  EXPECT_EQ(node->get_parameter("control_frequency").as_int(), 100);
  EXPECT_THROW(node->get_parameter("nothing"), rclcpp::exceptions::ParameterNotDeclaredException);
  EXPECT_THROW(node->declare_parameter("device", "x"), rclcpp::exceptions::ParameterAlreadyDeclaredException);
}

struct TypeCase {
  const char* name;
  const char* override_text;
  bool integer_default;
};
void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

class ParameterTypes : public Layer, public testing::WithParamInterface<TypeCase> {};

TEST_P(ParameterTypes, IntegerAndDoubleStayDistinct) {
  Init({"--ros-args", "-p", std::string("linear.x.max_jerk:=") + GetParam().override_text});
  auto node = std::make_shared<rclcpp::Node>("types");
  try {
    if (GetParam().integer_default) node->declare_parameter("linear.x.max_jerk", 0);
    else node->declare_parameter("linear.x.max_jerk", 0.0);
    FAIL() << "accepted " << GetParam().override_text;
  } catch (const rclcpp::exceptions::InvalidParameterTypeException& e) {
    EXPECT_NE(std::string(e.what()).find("parameter 'linear.x.max_jerk' has invalid type"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParameterTypes,
                         testing::Values(TypeCase{"double_for_integer", "5.5", true},
                                         TypeCase{"integer_for_double", "5", false},
                                         TypeCase{"string_for_double", "fast", false},
                                         TypeCase{"bool_for_integer", "true", true}),
                         axlebus_test::CaseName());

TEST_F(Layer, RemapsNodeNamespaceAndTopics) {
  // A rule for another node, or for services only, leaves this node's odom topic alone.
  Init({"--ros-args", "-r", "__node:=left", "-r", "__ns:=/base", "-r", "cmd_vel:=/teleop/cmd", "-r",
        "right:odom:=/right_odom", "-r", "rosservice://odom:=/odom_service"});
  auto node = std::make_shared<rclcpp::Node>("wheel");
  EXPECT_STREQ(node->get_name(), "left");
  EXPECT_STREQ(node->get_namespace(), "/base");
  EXPECT_STREQ(node->get_logger().get_name(), "base.left");
  EXPECT_STREQ(node->create_publisher<geometry_msgs::msg::Twist>("cmd_vel", 10)->get_topic_name(), "/teleop/cmd");
  EXPECT_STREQ(node->create_publisher<geometry_msgs::msg::Twist>("odom", 10)->get_topic_name(), "/base/odom");
  EXPECT_STREQ(node->create_publisher<geometry_msgs::msg::Twist>("~/delivery_speed", 10)->get_topic_name(),
               "/base/left/delivery_speed");
  EXPECT_STREQ(node->create_publisher<geometry_msgs::msg::Twist>("/exception_handle", 10)->get_topic_name(),
               "/exception_handle");
}

TEST(Arguments, MalformedOnesAreRefused) {
  for (std::vector<const char*> argv :
       {std::vector<const char*>{"t", "--ros-args", "-p", "noassign"},
        std::vector<const char*>{"t", "--ros-args", "--params-file", "/nonexistent.yaml"},
        std::vector<const char*>{"t", "--ros-args", "--log-level", "loud"},
        std::vector<const char*>{"t", "--ros-args", "--frob"}}) {
    EXPECT_THROW(ros2_lite::ParseArguments(static_cast<int>(argv.size()), argv.data()), std::runtime_error)
        << argv.back();
  }
}

// Two timers of one mutually exclusive group never overlap on the multi-threaded
// executor; two timers of two groups do.
// As with rclcpp's global context: one init until shutdown, and nodes only inside it.
TEST(Context, InitOnceAndNodesOnlyWhileItRuns) {
  const auto node_error = [] {
    try {
      std::make_shared<rclcpp::Node>("outside");
    } catch (const rclcpp::exceptions::RCLError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(node_error(),
            "failed to initialize rcl node: the given context is not valid, either rcl_init() was not "
            "called or rcl_shutdown() was called.");
  Init();
  EXPECT_THROW(Init(), rclcpp::ContextAlreadyInitialized);
  EXPECT_NE(std::make_shared<rclcpp::Node>("inside"), nullptr);
  rclcpp::shutdown();
  EXPECT_NE(node_error().find("the given context is not valid"), std::string::npos);
  Init();  // a shut-down context may be initialized again
  rclcpp::shutdown();
}

TEST_F(Layer, ANodeBelongsToOneExecutorAtATime) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("shared");
  {
    rclcpp::executors::SingleThreadedExecutor first;
    first.add_node(node);
    rclcpp::executors::MultiThreadedExecutor second;
    try {
      second.add_node(node);
      ADD_FAILURE() << "a second executor took the node";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Node '/shared' has already been added to an executor.");
    }
  }
  rclcpp::executors::SingleThreadedExecutor after;  // the first one let go when it ended
  EXPECT_NO_THROW(after.add_node(node));
}

TEST_F(Layer, CallbackGroupsOnTheMultiThreadedExecutor) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("groups");
  std::atomic<int> running{0}, most{0}, calls{0};
  auto body = [&] {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(30ms);
    --running;
    ++calls;
  };
  auto exclusive = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto t1 = node->create_wall_timer(10ms, body, exclusive);
  auto t2 = node->create_wall_timer(10ms, body, exclusive);
  rclcpp::executors::MultiThreadedExecutor executor;
  EXPECT_GE(executor.get_number_of_threads(), 2u);
  executor.add_node(node);
  std::thread spinner([&] { executor.spin(); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(most.load(), 1);
  EXPECT_GT(calls.load(), 3);

  t2->cancel();
  auto other = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto t3 = node->create_wall_timer(10ms, body, other);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(most.load(), 2);
  executor.cancel();
  spinner.join();
}

// A fake clock shows the rate's rules without waiting on real time.
struct FakeClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<FakeClock>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(duration(now_ns)); }
  static inline rep now_ns = 0;
};

TEST(Rate, CatchesUpAndStartsOverWhenFarBehind) {
  FakeClock::now_ns = 0;
  rclcpp::GenericRate<FakeClock> rate(std::chrono::nanoseconds(1000));
  FakeClock::now_ns = 400;
  EXPECT_TRUE(rate.sleep());  // deadline 1000: on time
  FakeClock::now_ns = 2500;   // deadline 2000 missed by half a period: no sleep
  EXPECT_FALSE(rate.sleep());
  FakeClock::now_ns = 2900;  // catch-up: the next deadline is 3000, on the old grid
  EXPECT_TRUE(rate.sleep());
  FakeClock::now_ns = 5500;  // deadline 4000 missed by more than a period: start over
  EXPECT_FALSE(rate.sleep());
  FakeClock::now_ns = 7000;  // the old grid (5000) would be missed too; the new one is 7500
  EXPECT_TRUE(rate.sleep());
}

TEST_F(Layer, TimersFireAtTheirPeriodAndStopWhenCanceled) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("timers");
  std::atomic<int> fast{0}, slow{0};
  auto a = node->create_wall_timer(10ms, [&] { ++fast; });
  auto b = node->create_wall_timer(100ms, [&] { ++slow; });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  std::thread spinner([&] { executor.spin(); });
  std::this_thread::sleep_for(450ms);
  a->cancel();
  const int after_cancel = fast.load();
  std::this_thread::sleep_for(100ms);
  executor.cancel();
  spinner.join();
  EXPECT_GT(after_cancel, slow.load() * 3);  // the 10 ms timer ran several times as often
  EXPECT_GE(slow.load(), 1);
  EXPECT_EQ(fast.load(), after_cancel);
}

// Of two quick calls from one call site, the second falls inside the hour-long window.
TEST_F(Layer, ThrottleLetsOneCallThroughPerWindow) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("throttled");
  testing::internal::CaptureStderr();
  for (int frame = 1; frame <= 2; ++frame)
    RCLCPP_WARN_THROTTLE(node->get_logger(), *node->get_clock(), 3600 * 1000, "short frame %d", frame);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[throttled]: short frame 1\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("short frame 2"), std::string::npos) << err;
}

}  // namespace
