// The layer in one process: wire format, messages, services, parameters, names,
// executors and rates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <corvane_protocol/msg/exception_handle.hpp>
#include <corvane_protocol/srv/robot_base_param_get.hpp>
#include <geometry_msgs/msg/twist.hpp>
#include <nav_msgs/msg/odometry.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include <dds/ddsi/ddsi_serdata.h>

#include "rclcpp/rclcpp.hpp"
#include "ros2_lite/dds.hpp"
#include "ros2_lite/registry.hpp"
#include "ros2_lite/yaml_message.hpp"

using namespace std::chrono_literals;

namespace {

void Init(std::vector<std::string> args = {}) {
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

// Cyclone sends a payload in whole 4-byte units, read straight from the serdata: a message
// whose CDR is not a multiple of 4 long (a Twist with its header is 52, a SetBool answer is
// not) must come with zeros up to the next multiple, never bytes from beyond its buffer.
TEST(Wire, PayloadsArePaddedWithZerosToWholeWords) {
  ddsi_sertype* type = nullptr;
  ros2_lite::Domain::Get().Topic("rt/padding_probe", "std_msgs::msg::dds_::String_", &type);
  ASSERT_NE(type, nullptr);
  for (std::size_t n : {4u, 5u, 6u, 7u, 8u, 58u}) {
    const std::vector<std::uint8_t> sample(n, 0xAB);
    ddsi_serdata* data = ddsi_serdata_from_sample(type, SDK_DATA, &sample);
    ASSERT_NE(data, nullptr);
    const std::uint32_t size = ddsi_serdata_size(data);
    EXPECT_EQ(size % 4, 0u) << n;
    ASSERT_GE(size, n);
    EXPECT_LT(size, n + 4) << n;
    std::vector<std::uint8_t> wire(size, 0xFF);
    ddsi_serdata_to_ser(data, 0, size, wire.data());
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.begin() + static_cast<long>(n)), sample) << n;
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin() + static_cast<long>(n), wire.end()),
              std::vector<std::uint8_t>(size - n, 0))
        << n;
    ddsi_serdata_unref(data);
  }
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

struct BadYaml {
  const char* text;
  const char* error;
};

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
    testing::Values(BadYaml{"{pose: {pose: {position: {x: 1}}", "malformed YAML"},
                    BadYaml{"{twist: {twist: {linear: {w: 1}}}}", "unknown field 'twist.twist.linear.w'"},
                    BadYaml{"{pose: {covariance: [1, 2]}}", "expected 36 values, got 2"},
                    BadYaml{"{header: {stamp: {sec: -1, nanosec: -5}}}", "header.stamp.nanosec"},
                    BadYaml{"{pose: {pose: {position: {x: fast}}}}", "\"fast\" is not a number"},
                    BadYaml{"[1, 2]", "expected a map of fields"}));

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
  const char* override_text;
  bool integer_default;
};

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
                         testing::Values(TypeCase{"5.5", true}, TypeCase{"5", false}, TypeCase{"fast", false},
                                         TypeCase{"true", true}));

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
  for (std::vector<const char*> argv : {std::vector<const char*>{"t", "--ros-args", "-p", "noassign"},
                                        std::vector<const char*>{"t", "--ros-args", "--params-file", "/nonexistent.yaml"},
                                        std::vector<const char*>{"t", "--ros-args", "--log-level", "loud"},
                                        std::vector<const char*>{"t", "--ros-args", "--frob"}}) {
    EXPECT_THROW(ros2_lite::ParseArguments(static_cast<int>(argv.size()), argv.data()), std::runtime_error) << argv.back();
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
  EXPECT_EQ(node_error(), "failed to initialize rcl node: the given context is not valid, either rcl_init() was not "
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
  FakeClock::now_ns = 2900;   // catch-up: the next deadline is 3000, on the old grid
  EXPECT_TRUE(rate.sleep());
  FakeClock::now_ns = 5500;   // deadline 4000 missed by more than a period: start over
  EXPECT_FALSE(rate.sleep());
  FakeClock::now_ns = 7000;   // the old grid (5000) would be missed too; the new one is 7500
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
