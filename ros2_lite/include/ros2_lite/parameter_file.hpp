// Parameter overrides as rcl reads them (rcl_yaml_param_parser, Humble): --params-file files
// and -p values go through libyaml, the parser rcl uses, and get rcl's types.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rclcpp/parameter.hpp"

namespace ros2_lite {

using ParameterValues = std::map<std::string, rclcpp::ParameterValue>;

// The overrides of one node key ("/**", "node", "/ns/node", "/ns/*"), as written.
struct NodeOverrides {
  std::string key;
  ParameterValues values;
};
// In the order rcl first met each key: a later key that matches a node wins over an earlier one.
using Overrides = std::vector<NodeOverrides>;

// The values of `key`, added at the end when new.
ParameterValues& OverridesFor(Overrides& overrides, const std::string& key);

// The type rcl gives one YAML scalar. Quoted: a string. Else, in this order: a bool (y, yes, true,
// on, n, no, false, off in rcl's spellings), an integer (strtol base 0, so 0x1F and 017 too; one
// that overflows int64 is tried as a double), a double (strtod, and .nan, .inf, -.inf, +.inf in
// their three spellings; one that overflows, like 1e999, stays a string), else a string.
rclcpp::ParameterValue ScalarValue(const std::string& text, bool quoted);

// The value of -p name:=value: one scalar or one list of scalars of one type. Throws
// std::runtime_error with the reason, and refuses YAML aliases.
rclcpp::ParameterValue ParseValue(const std::string& text);

// Reads a parameter file into `overrides`. Throws std::runtime_error with the reason and its
// line; a YAML alias anywhere is refused before anything is built from it.
void ReadParameterFile(const std::string& path, Overrides& overrides);

}  // namespace ros2_lite
