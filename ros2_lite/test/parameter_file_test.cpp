// Parameter values as rcl_yaml_param_parser (Humble) reads them: the type each YAML scalar
// gets, lists of one type, node keys matched against the node's full name, aliases refused.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "rclcpp/rclcpp.hpp"
#include "ros2_lite/context.hpp"
#include "test_kit/case_name.h"

namespace {

using rclcpp::ParameterValue;

bool Same(const ParameterValue& a, const ParameterValue& b) {
  if (a.get_type() != b.get_type()) return false;
  switch (a.get_type()) {
    case rclcpp::PARAMETER_BOOL: return a.get<bool>() == b.get<bool>();
    case rclcpp::PARAMETER_INTEGER: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case rclcpp::PARAMETER_DOUBLE: {
      const double x = a.get<double>(), y = b.get<double>();
      return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    case rclcpp::PARAMETER_STRING: return a.get<std::string>() == b.get<std::string>();
    case rclcpp::PARAMETER_BOOL_ARRAY: return a.get<std::vector<bool>>() == b.get<std::vector<bool>>();
    case rclcpp::PARAMETER_INTEGER_ARRAY:
      return a.get<std::vector<std::int64_t>>() == b.get<std::vector<std::int64_t>>();
    case rclcpp::PARAMETER_DOUBLE_ARRAY: return a.get<std::vector<double>>() == b.get<std::vector<double>>();
    case rclcpp::PARAMETER_STRING_ARRAY: return a.get<std::vector<std::string>>() == b.get<std::vector<std::string>>();
    default: return false;
  }
}

struct ValueCase {
  const char* name;
  const char* text;  // as after -p name:=
  ParameterValue expected;
};
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class Values : public testing::TestWithParam<ValueCase> {};

TEST_P(Values, TypedAsRclTypesThem) {
  const ParameterValue got = ros2_lite::ParseValue(GetParam().text);
  EXPECT_TRUE(Same(got, GetParam().expected))
      << GetParam().text << " gave " << rclcpp::to_string(got.get_type()) << " " << got.to_string();
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Scalars, Values,
    testing::Values(
        // YAML's non-finite forms, and strtod's bare ones, are doubles.
        ValueCase{"yaml_nan", ".nan", ParameterValue(kNaN)}, ValueCase{"yaml_NaN", ".NaN", ParameterValue(kNaN)},
        ValueCase{"bare_nan", "nan", ParameterValue(kNaN)}, ValueCase{"yaml_inf", ".inf", ParameterValue(kInf)},
        ValueCase{"yaml_minus_inf", "-.inf", ParameterValue(-kInf)},
        ValueCase{"yaml_plus_INF", "+.INF", ParameterValue(kInf)},
        ValueCase{"yaml_minus_Inf", "-.Inf", ParameterValue(-kInf)},
        // strtod overflows (ERANGE): rcl keeps the text.
        ValueCase{"overflow", "1e999", ParameterValue("1e999")},
        ValueCase{"negative_overflow", "-1e999", ParameterValue("-1e999")},
        // Quoted is always a string.
        ValueCase{"quoted_nan", "'.nan'", ParameterValue(".nan")},
        ValueCase{"double_quoted_inf", "\".inf\"", ParameterValue(".inf")},
        ValueCase{"quoted_true", "'true'", ParameterValue("true")}, ValueCase{"quoted_empty", "''", ParameterValue("")},
        // strtol base 0 for int64; past int64 it is a double.
        ValueCase{"int64_max", "9223372036854775807", ParameterValue(std::numeric_limits<std::int64_t>::max())},
        ValueCase{"past_int64_max", "9223372036854775808", ParameterValue(9223372036854775808.0)},
        ValueCase{"past_int64_min", "-9223372036854775809", ParameterValue(-9223372036854775809.0)},
        ValueCase{"hexadecimal", "0x1F", ParameterValue(31)}, ValueCase{"octal", "017", ParameterValue(15)},
        ValueCase{"negative_integer", "-5", ParameterValue(-5)}, ValueCase{"decimal_point", "5.0", ParameterValue(5.0)},
        ValueCase{"exponent", "1e3", ParameterValue(1000.0)},
        // YAML 1.1 bools in rcl's spellings only.
        ValueCase{"yes", "yes", ParameterValue(true)}, ValueCase{"Off", "Off", ParameterValue(false)},
        ValueCase{"y", "y", ParameterValue(true)}, ValueCase{"TRUE", "TRUE", ParameterValue(true)},
        ValueCase{"mixed_case_true", "tRue", ParameterValue("tRue")},
        // Humble's parser ignores tags.
        ValueCase{"str_tag", "!!str 5", ParameterValue(5)}, ValueCase{"two_points", "1.2.3", ParameterValue("1.2.3")}),
    axlebus_test::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Lists, Values,
    testing::Values(ValueCase{"doubles", "[.inf, 1.5]", ParameterValue(std::vector<double>{kInf, 1.5})},
                    ValueCase{"integers", "[1, 0x10]", ParameterValue(std::vector<std::int64_t>{1, 16})},
                    ValueCase{"bools", "[on, no]", ParameterValue(std::vector<bool>{true, false})},
                    ValueCase{"strings", "['1', two]", ParameterValue(std::vector<std::string>{"1", "two"})}),
    axlebus_test::CaseName());

TEST(Values, RclsRefusalsAreRefused) {
  for (const char* text : {"[1, 2.5]", "[true, 1]", "{a: 1}", "[[1]]", "[1, *x]", ""}) {
    EXPECT_THROW(ros2_lite::ParseValue(text), std::runtime_error) << text;
  }
  try {
    ros2_lite::ParseValue("[1.0, 2]");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Sequence should be of same type. Value type 'integer' do not belong at line_num 1");
  }
}

std::string Write(const std::string& name, const std::string& text) {
  std::string file = testing::TempDir() + "/" + name;
  std::ofstream(file) << text;
  return file;
}

// Nested aliases, the shape that once grew a process past 2 GB: refused at the first alias,
// with the file and the line, before any expansion.
TEST(ParameterFile, AnAliasIsRefusedWithItsFileAndLine) {
  std::string text = "probe:\n  ros__parameters:\n    l0: &l0 {a: lol, b: lol, c: lol, d: lol, e: lol, f: lol}\n";
  for (int level = 1; level <= 6; ++level) {
    const std::string below = "*l" + std::to_string(level - 1);
    text += "    l" + std::to_string(level) + ": &l" + std::to_string(level) + " {a: " + below + ", b: " + below +
            ", c: " + below + ", d: " + below + ", e: " + below + ", f: " + below + "}\n";
  }
  const std::string file = Write("laughs.yaml", text);
  std::vector<const char*> argv{"t", "--ros-args", "--params-file", file.c_str()};
  try {
    ros2_lite::ParseArguments(static_cast<int>(argv.size()), argv.data());
    FAIL() << "accepted aliases";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), ("Couldn't parse params file: '--params-file " + file +
                            "'. Error: Will not support aliasing at line 4 (*l0)")
                               .c_str());
  }
  std::vector<const char*> value{"t", "--ros-args", "-p", "x:=[&a 1, *a]"};
  EXPECT_THROW(ros2_lite::ParseArguments(static_cast<int>(value.size()), value.data()), std::runtime_error);
}

class Overrides : public testing::Test {
 protected:
  void TearDown() override { rclcpp::shutdown(); }
};

// A key applies to the node whose full name it matches; of two that match, the one rcl met
// later wins, whether it came from a file or from -p.
TEST_F(Overrides, KeysMatchTheFullNameAndTheLaterOneWins) {
  const std::string file = Write("order.yaml",
                                 "base:\n  wheel:\n    ros__parameters:\n      rate: 50.0\n      limit: .inf\n"
                                 "wheel:\n  ros__parameters:\n    rate: 1.0\n"
                                 "/**:\n  ros__parameters:\n    timeout: 0.5\n    name: '.nan'\n");
  std::vector<const char*> argv{"t",          "--ros-args", "-p",           "rate:=10.0", "--params-file",
                                file.c_str(), "-p",         "timeout:=0.3", "-r",         "__ns:=/base"};
  rclcpp::init(static_cast<int>(argv.size()), argv.data());
  auto node = std::make_shared<rclcpp::Node>("wheel");
  EXPECT_EQ(node->declare_parameter("rate", 0.0), 50.0);    // /base/wheel, met after the first /**
  EXPECT_EQ(node->declare_parameter("limit", 0.0), kInf);   // a double, for the limit checks to see
  EXPECT_EQ(node->declare_parameter("timeout", 0.0), 0.3);  // /** of the later -p
  EXPECT_EQ(node->declare_parameter("name", "x"), ".nan");  // quoted
}

}  // namespace
