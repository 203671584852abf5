#include "param_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <rcl_interfaces/msg/parameter_type.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>

#include "ros2_lite/parameter_file.hpp"
#include "ros2_lite/parameter_services.hpp"
#include "ros2_lite/service_call.hpp"

namespace ros2lite {
namespace {

using rcl_interfaces::msg::ParameterType;
using rcl_interfaces::msg::ParameterValue;
constexpr std::chrono::seconds kTimeout{5};

int Usage() {
  std::fprintf(stderr,
               "usage: ros2lite param list NODE\n"
               "       ros2lite param get NODE NAME\n"
               "       ros2lite param set NODE NAME VALUE\n"
               "       ros2lite param dump NODE\n");
  return 2;
}

// What ros2 returns from a verb: the text on standard error, status 1.
int Refuse(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

std::string Absolute(const std::string& node) { return node.rfind('/', 0) == 0 ? node : "/" + node; }

// Python's repr of a float: the shortest digits that read back the same, in fixed notation
// for exponents from -4 to 15, else as 1e-05 or 1.5e+16.
std::string PythonFloat(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[64];
  int precision = 0;
  for (; precision < 17; ++precision) {
    std::snprintf(text, sizeof(text), "%.*e", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  const std::string e = text;
  const auto at = e.find('e');
  const int exponent = std::atoi(e.c_str() + at + 1);
  if (exponent >= -4 && exponent < 16) {
    std::snprintf(text, sizeof(text), "%.*f", std::max(precision - exponent, 0), value);
    std::string fixed = text;
    if (fixed.find('.') == std::string::npos) fixed += ".0";
    return fixed;
  }
  std::string mantissa = e.substr(0, at);
  char exp[16];
  std::snprintf(exp, sizeof(exp), "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return mantissa + exp;
}

std::string PythonString(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

template <typename T, typename F>
std::string PythonList(const std::vector<T>& items, F format) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + format(items[i]);
  return out + "]";
}

// ros2 param get's line: the label and the value as Python prints it.
std::optional<std::string> GetLine(const ParameterValue& v) {
  const auto boolean = [](bool b) { return std::string(b ? "True" : "False"); };
  const auto integer = [](std::int64_t i) { return std::to_string(i); };
  switch (v.type) {
    case ParameterType::PARAMETER_BOOL: return "Boolean value is: " + boolean(v.bool_value);
    case ParameterType::PARAMETER_INTEGER: return "Integer value is: " + integer(v.integer_value);
    case ParameterType::PARAMETER_DOUBLE: return "Double value is: " + PythonFloat(v.double_value);
    case ParameterType::PARAMETER_STRING: return "String value is: " + v.string_value;
    case ParameterType::PARAMETER_BOOL_ARRAY: return "Boolean values are: " + PythonList(v.bool_array_value, boolean);
    case ParameterType::PARAMETER_INTEGER_ARRAY:
      return "Integer values are: array('q', " + PythonList(v.integer_array_value, integer) + ")";
    case ParameterType::PARAMETER_DOUBLE_ARRAY:
      return "Double values are: array('d', " + PythonList(v.double_array_value, PythonFloat) + ")";
    case ParameterType::PARAMETER_STRING_ARRAY:
      return "String values are: " + PythonList(v.string_array_value, PythonString);
    case ParameterType::PARAMETER_NOT_SET: return std::string("Parameter not set.");
    default: return std::nullopt;
  }
}

// PyYAML's plain scalars: a string that would read back as another type, or that YAML would
// read differently, is single-quoted.
std::string YamlString(const std::string& s) {
  static const char* const kOther[] = {"",      "~",   "null", "Null", "NULL", "true", "True", "TRUE", "false", "False",
                                       "FALSE", "yes", "Yes",  "YES",  "no",   "No",   "NO",   "on",   "On",    "ON",
                                       "off",   "Off", "OFF",  "y",    "Y",    "n",    "N",    "=",    "<<"};
  bool quote = false;
  for (const char* other : kOther) quote = quote || s == other;
  const auto value = ros2_lite::ScalarValue(s, false);
  quote = quote || value.get_type() != rclcpp::PARAMETER_STRING;
  quote = quote || s.find(": ") != std::string::npos || s.find(" #") != std::string::npos ||
          s.find('\n') != std::string::npos || s.front() == ' ' || s.back() == ' ' || s.back() == ':' ||
          std::string("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string::npos;
  if (!quote) return s;
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string YamlFloat(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  std::string r = PythonFloat(v);
  if (r.find('.') == std::string::npos && r.find('e') != std::string::npos) r.replace(r.find('e'), 1, ".0e");
  return r;
}

// One value after "key:", with the lines of a list at the key's own indent, as PyYAML lays
// out a list in a mapping.
std::string YamlValue(const ParameterValue& v, const std::string& indent) {
  const auto list = [&](const auto& items, auto format) {
    if (items.empty()) return std::string(" []\n");
    std::string out = "\n";
    for (const auto& item : items) out += indent + "- " + format(item) + "\n";
    return out;
  };
  const auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  const auto integer = [](std::int64_t i) { return std::to_string(i); };
  switch (v.type) {
    case ParameterType::PARAMETER_BOOL: return " " + boolean(v.bool_value) + "\n";
    case ParameterType::PARAMETER_INTEGER: return " " + integer(v.integer_value) + "\n";
    case ParameterType::PARAMETER_DOUBLE: return " " + YamlFloat(v.double_value) + "\n";
    case ParameterType::PARAMETER_STRING: return " " + YamlString(v.string_value) + "\n";
    case ParameterType::PARAMETER_BOOL_ARRAY: return list(v.bool_array_value, boolean);
    case ParameterType::PARAMETER_INTEGER_ARRAY: return list(v.integer_array_value, integer);
    case ParameterType::PARAMETER_DOUBLE_ARRAY: return list(v.double_array_value, YamlFloat);
    case ParameterType::PARAMETER_STRING_ARRAY: return list(v.string_array_value, YamlString);
    default: return " null\n";
  }
}

// The names split at their dots into nested mappings, keys sorted, as ros2 param dump builds
// its dictionary before yaml.dump.
struct Tree {
  std::map<std::string, Tree> children;
  std::optional<ParameterValue> value;
};

void Insert(Tree& tree, const std::string& name, const ParameterValue& value) {
  const auto dot = name.find('.');
  if (dot == std::string::npos) {
    tree.children[name].value = value;
    return;
  }
  Insert(tree.children[name.substr(0, dot)], name.substr(dot + 1), value);
}

void Write(const Tree& tree, const std::string& indent, std::string& out) {
  for (const auto& [key, child] : tree.children) {
    out += indent + YamlString(key) + ":";
    if (child.value) out += YamlValue(*child.value, indent);
    else {
      out += "\n";
      Write(child, indent + "  ", out);
    }
  }
}

std::optional<std::vector<std::string>> ListNames(const std::string& node) {
  rcl_interfaces::srv::ListParameters::Request request;
  auto response =
      ros2_lite::CallService<rcl_interfaces::srv::ListParameters>(node + "/list_parameters", request, kTimeout);
  if (!response) return std::nullopt;
  auto names = response->result.names;
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<ParameterValue>> GetValues(const std::string& node, const std::vector<std::string>& names) {
  rcl_interfaces::srv::GetParameters::Request request;
  request.names = names;
  auto response =
      ros2_lite::CallService<rcl_interfaces::srv::GetParameters>(node + "/get_parameters", request, kTimeout);
  if (!response) return std::nullopt;
  return response->values;
}

int ListCommand(const std::string& node) {
  auto names = ListNames(node);
  if (!names) return Refuse("Node not found");
  for (const auto& name : *names) std::printf("  %s\n", name.c_str());
  return 0;
}

int GetCommand(const std::string& node, const std::string& name) {
  auto values = GetValues(node, {name});
  if (!values) return Refuse("Node not found");
  if (values->empty()) return Refuse("Parameter not set");
  auto line = GetLine(values->front());
  if (!line) return Refuse("Unknown parameter type '" + std::to_string(values->front().type) + "'");
  std::printf("%s\n", line->c_str());
  return 0;
}

// The value as ros2 param set reads it: YAML of one scalar or a list of one type, else the
// text as a string.
ParameterValue ValueFromText(const std::string& text) {
  try {
    return ros2_lite::ToMessage(ros2_lite::ParseValue(text));
  } catch (const std::exception&) {
    ParameterValue v;
    v.type = ParameterType::PARAMETER_STRING;
    v.string_value = text;
    return v;
  }
}

int SetCommand(const std::string& node, const std::string& name, const std::string& text) {
  rcl_interfaces::srv::SetParameters::Request request;
  rcl_interfaces::msg::Parameter parameter;
  parameter.name = name;
  parameter.value = ValueFromText(text);
  request.parameters.push_back(parameter);
  auto response =
      ros2_lite::CallService<rcl_interfaces::srv::SetParameters>(node + "/set_parameters", request, kTimeout);
  if (!response) return Refuse("Node not found");
  if (response->results.size() != 1)
    return Refuse("the node answered " + std::to_string(response->results.size()) + " results for one parameter");
  const auto& result = response->results.front();
  std::string line = result.successful ? "Set parameter successful" : "Setting parameter failed";
  if (!result.reason.empty()) line += ": " + result.reason;
  if (!result.successful) return Refuse(line);
  std::printf("%s\n", line.c_str());
  return 0;
}

int DumpCommand(const std::string& node) {
  auto names = ListNames(node);
  if (!names) return Refuse("Node not found");
  auto values = GetValues(node, *names);
  if (!values) return Refuse("Exception while calling get_parameters service of node '" + node + "'");
  Tree parameters;
  for (std::size_t i = 0; i < names->size() && i < values->size(); ++i) Insert(parameters, (*names)[i], (*values)[i]);
  std::string out = YamlString(node) + ":\n  ros__parameters:";
  if (parameters.children.empty()) out += " {}\n";
  else {
    out += "\n";
    Write(parameters, "    ", out);
  }
  std::printf("%s\n", out.c_str());  // print() after yaml.dump: one blank line more
  return 0;
}

}  // namespace

int ParamCommand(const std::vector<std::string>& words) {
  if (words.size() == 3 && words[1] == "list") return ListCommand(Absolute(words[2]));
  if (words.size() == 4 && words[1] == "get") return GetCommand(Absolute(words[2]), words[3]);
  if (words.size() == 5 && words[1] == "set") return SetCommand(Absolute(words[2]), words[3], words[4]);
  if (words.size() == 3 && words[1] == "dump") return DumpCommand(Absolute(words[2]));
  return Usage();
}

}  // namespace ros2lite
