// Names that ROS 2 refuses are refused the same way, with rclcpp's exception and message,
// before anything reaches Cyclone DDS.
#include <gtest/gtest.h>

#include <geometry_msgs/msg/twist.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include "rclcpp/rclcpp.hpp"
#include "test_kit/case_name.h"

namespace {

void Init(const std::vector<std::string>& args = {}) {
  std::vector<const char*> argv{"test"};
  for (auto& a : args) argv.push_back(a.c_str());
  rclcpp::init(static_cast<int>(argv.size()), argv.data());
}

class Names : public testing::Test {
 protected:
  void TearDown() override { rclcpp::shutdown(); }
};

struct BadName {
  const char* name;  // of the case
  std::string topic;
  const char* reason;
  std::size_t index;
};
void PrintTo(const BadName& c, std::ostream* out) { *out << c.name; }

class BadNames : public Names, public testing::WithParamInterface<BadName> {};

TEST_P(BadNames, PublishersAndServicesRefuseThem) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("names");
  try {
    node->create_publisher<geometry_msgs::msg::Twist>(GetParam().topic, 10);
    FAIL() << "publisher on " << GetParam().topic;
  } catch (const rclcpp::exceptions::InvalidTopicNameError& e) {
    EXPECT_EQ(e.error_msg, GetParam().reason);
    EXPECT_EQ(e.invalid_index, GetParam().index);
  }
  try {
    node->create_service<std_srvs::srv::SetBool>(GetParam().topic,
                                                 [](const std::shared_ptr<std_srvs::srv::SetBool::Request>,
                                                    std::shared_ptr<std_srvs::srv::SetBool::Response>) {});
    FAIL() << "service on " << GetParam().topic;
  } catch (const rclcpp::exceptions::InvalidServiceNameError& e) {
    EXPECT_EQ(e.error_msg, GetParam().reason);
    EXPECT_EQ(e.invalid_index, GetParam().index);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadNames,
    testing::Values(
        BadName{"spaces_and_marks", "bad topic name!!",
                "topic name must not contain characters other than alphanumerics, '_', '~', '{', or '}'", 3},
        BadName{"empty", "", "topic name must not be empty string", 0},
        // The length limit is on the expanded name, "/" and 65,533 characters here.
        BadName{"too_long", std::string(65533, 'a'), "topic length should not exceed '255U - 8U'", 246},
        BadName{"starts_with_a_digit", "7up", "topic name token must not start with a number", 0},
        BadName{"token_starts_with_a_digit", "cmd/7up", "topic name token must not start with a number", 4},
        BadName{"repeated_slash", "/cmd//vel", "topic name must not contain repeated '/'", 5},
        BadName{"trailing_slash", "odom/", "topic name must not end with a forward slash", 4},
        BadName{"tilde_inside", "a~b", "topic name must not have tilde '~' unless it is the first character", 1},
        BadName{"tilde_without_slash", "~odom",
                "topic name must not have a tilde '~' that is not followed by a forward slash '/'", 1},
        BadName{"unmatched_brace", "{node", "topic name must not have unmatched (unbalanced) curly braces '{}'", 0},
        BadName{"substitution_starts_with_a_digit", "{4x}/y", "substitution name must not start with a number", 1},
        BadName{"slash_in_substitution", "a/{b/c}",
                "substitution name must not contain characters other than alphanumerics or '_'", 4}),
    axlebus_test::CaseName());

TEST_F(Names, WhatIsRclcppsThreeLines) {
  Init();
  auto node = std::make_shared<rclcpp::Node>("names");
  try {
    node->create_subscription<geometry_msgs::msg::Twist>("bad topic name!!", 10,
                                                         [](geometry_msgs::msg::Twist::ConstSharedPtr) {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid topic name: topic name must not contain characters other than alphanumerics, '_', '~', '{', "
                 "or '}':\n  'bad topic name!!'\n      ^\n");
  }
}

TEST_F(Names, SubstitutionsExpandAndUnknownOnesFail) {
  Init({"--ros-args", "-r", "__ns:=/base"});
  auto node = std::make_shared<rclcpp::Node>("wheel");
  EXPECT_STREQ(node->create_publisher<geometry_msgs::msg::Twist>("{node}/state", 10)->get_topic_name(),
               "/base/wheel/state");
  EXPECT_STREQ(node->create_publisher<geometry_msgs::msg::Twist>("/x{ns}", 10)->get_topic_name(), "/x/base");
  // rclcpp, finding the name itself valid, says so.
  EXPECT_THROW(node->create_publisher<geometry_msgs::msg::Twist>("{robot}/state", 10), std::runtime_error);
}

TEST_F(Names, NodeNamesAndNamespaces) {
  Init();
  try {
    rclcpp::Node node("bad-node");
    FAIL();
  } catch (const rclcpp::exceptions::InvalidNodeNameError& e) {
    EXPECT_EQ(e.error_msg, "node name must not contain characters other than alphanumerics or '_'");
    EXPECT_EQ(e.invalid_index, 3u);
  }
  EXPECT_THROW(rclcpp::Node(""), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(rclcpp::Node("1node"), rclcpp::exceptions::InvalidNodeNameError);
  try {
    rclcpp::Node node("n", "/robot/");
    FAIL();
  } catch (const rclcpp::exceptions::InvalidNamespaceError& e) {
    EXPECT_EQ(e.error_msg, "namespace must not end with a '/', unless only a '/'");
    EXPECT_EQ(e.invalid_index, 6u);
  }
}

// rcl's argument grammar refuses bad remaps at init; what it lets through is checked again
// where rcl checks it: the node's namespace when the node is made, a topic name after remapping.
TEST_F(Names, RemapsAreCheckedAsRclChecksThem) {
  for (const char* rule : {"__node:=bad-name", "__ns:=robot", "odom:=bad name", "odom/*:=x"}) {
    try {
      Init({"--ros-args", "-r", rule});
      FAIL() << rule;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string("Couldn't parse remap rule: '-r ") + rule + "'", 0), 0u)
          << e.what();
    }
  }
  Init({"--ros-args", "-r", "__ns:=/robot/"});
  try {
    rclcpp::Node node("n");
    FAIL();
  } catch (const rclcpp::exceptions::RCLError& e) {
    EXPECT_STREQ(e.what(), "failed to initialize rcl node: namespace must not end with a '/', unless only a '/'");
  }
  rclcpp::shutdown();
  Init({"--ros-args", "-r", "odom:=/" + std::string(250, 'a')});
  auto node = std::make_shared<rclcpp::Node>("n");
  try {
    node->create_publisher<geometry_msgs::msg::Twist>("odom", 10);
    FAIL();
  } catch (const rclcpp::exceptions::RCLError& e) {
    EXPECT_STREQ(e.what(), "could not create publisher: topic length should not exceed '255U - 8U'");
  }
}

}  // namespace
