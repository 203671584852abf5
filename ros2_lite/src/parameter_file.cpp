// Parameter files and -p values, read with libyaml and typed as rcl_yaml_param_parser (Humble)
// types them. libyaml reports an alias as an event of its own and never expands it, so a file
// of nested aliases is refused at its first alias, with its line, at the cost of reading up to it.
#include "ros2_lite/parameter_file.hpp"

#include <yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "ros2_lite/names.hpp"

namespace ros2_lite {
namespace {

// Deeper nesting is no parameter file; the limit keeps the walk below off the end of the stack.
constexpr std::size_t kMaxDepth = 100;

// One node of a YAML document. Maps keep keys and values alternating in `children`.
struct YamlNode {
  enum class Kind { kScalar, kSequence, kMap };
  Kind kind = Kind::kScalar;
  std::string text;     // scalars, as a C string (rcl stops at a NUL too)
  bool quoted = false;  // single- or double-quoted scalar: always a string
  std::size_t line = 0;
  std::vector<YamlNode> children;
};

[[noreturn]] void Refuse(const std::string& reason) { throw std::runtime_error(reason); }

std::string AtLine(std::size_t line) { return " at line " + std::to_string(line); }

// The documents of a YAML stream. A YAML alias ends the parse with rcl's words for it.
class DocumentReader {
 public:
  DocumentReader() {
    if (!yaml_parser_initialize(&parser_)) Refuse("Could not initialize the parser");
  }
  ~DocumentReader() { yaml_parser_delete(&parser_); }
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;
  yaml_parser_t* parser() { return &parser_; }

  std::vector<YamlNode> Read() {
    std::vector<YamlNode> documents;
    std::vector<YamlNode> open;  // collections not yet ended, innermost last
    auto add = [&](YamlNode node) {
      if (open.empty()) documents.push_back(std::move(node));
      else open.back().children.push_back(std::move(node));
    };
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) {
        std::string reason = "Error parsing a event near line " + std::to_string(parser_.problem_mark.line + 1);
        if (parser_.problem != nullptr) reason += std::string(": ") + parser_.problem;
        if (parser_.context != nullptr) reason += std::string(" ") + parser_.context;
        Refuse(reason);
      }
      std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> guard(&event, yaml_event_delete);
      const std::size_t line = event.start_mark.line + 1;
      switch (event.type) {
        case YAML_STREAM_END_EVENT: return documents;
        case YAML_ALIAS_EVENT:
          Refuse("Will not support aliasing" + AtLine(line) + " (*" +
                 reinterpret_cast<const char*>(event.data.alias.anchor) + ")");
        case YAML_SCALAR_EVENT: {
          YamlNode node;
          node.text = reinterpret_cast<const char*>(event.data.scalar.value);
          node.quoted = event.data.scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                        event.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
          node.line = line;
          add(std::move(node));
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (open.size() >= kMaxDepth)
            Refuse("Nesting deeper than " + std::to_string(kMaxDepth) + " levels" + AtLine(line));
          YamlNode node;
          node.kind = event.type == YAML_MAPPING_START_EVENT ? YamlNode::Kind::kMap : YamlNode::Kind::kSequence;
          node.line = line;
          open.push_back(std::move(node));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          YamlNode node = std::move(open.back());
          open.pop_back();
          add(std::move(node));
          break;
        }
        default:  // stream and document starts and ends
          break;
      }
    }
  }

 private:
  yaml_parser_t parser_;
};

const char* TypeName(rclcpp::ParameterType type) {
  switch (type) {
    case rclcpp::PARAMETER_BOOL: return "bool";
    case rclcpp::PARAMETER_INTEGER: return "integer";
    case rclcpp::PARAMETER_DOUBLE: return "double";
    default: return "string";
  }
}

// A scalar in a value position; rcl refuses an empty unquoted one.
rclcpp::ParameterValue ValueOf(const YamlNode& node) {
  if (!node.quoted && node.text.empty()) Refuse("No value" + AtLine(node.line));
  return ScalarValue(node.text, node.quoted);
}

// A list: every item a scalar of the first item's type, as rcl requires.
rclcpp::ParameterValue ListValue(const YamlNode& list) {
  if (list.children.empty()) Refuse("An empty list has no parameter type" + AtLine(list.line));
  std::vector<rclcpp::ParameterValue> items;
  for (const YamlNode& item : list.children) {
    if (item.kind != YamlNode::Kind::kScalar)
      Refuse("A list of lists or maps is no parameter value" + AtLine(item.line));
    items.push_back(ValueOf(item));
    if (items.back().get_type() != items.front().get_type())
      Refuse(std::string("Sequence should be of same type. Value type '") + TypeName(items.back().get_type()) +
             "' do not belong at line_num " + std::to_string(item.line));
  }
  switch (items.front().get_type()) {
    case rclcpp::PARAMETER_BOOL: {
      std::vector<bool> out;
      for (const auto& v : items) out.push_back(v.get<bool>());
      return rclcpp::ParameterValue(out);
    }
    case rclcpp::PARAMETER_INTEGER: {
      std::vector<std::int64_t> out;
      for (const auto& v : items) out.push_back(v.get<std::int64_t>());
      return rclcpp::ParameterValue(out);
    }
    case rclcpp::PARAMETER_DOUBLE: {
      std::vector<double> out;
      for (const auto& v : items) out.push_back(v.get<double>());
      return rclcpp::ParameterValue(out);
    }
    default: {
      std::vector<std::string> out;
      for (const auto& v : items) out.push_back(v.get<std::string>());
      return rclcpp::ParameterValue(out);
    }
  }
}

const YamlNode& KeyOf(const YamlNode& key) {
  if (key.kind != YamlNode::Kind::kScalar) Refuse("A key must be a scalar" + AtLine(key.line));
  if (key.text.empty()) Refuse("No key" + AtLine(key.line));
  return key;
}

// The parameters under ros__parameters; nested maps give dotted names.
void ReadParameters(const YamlNode& map, const std::string& prefix, ParameterValues& out) {
  for (std::size_t i = 0; i + 1 < map.children.size(); i += 2) {
    const std::string name = prefix + KeyOf(map.children[i]).text;
    const YamlNode& value = map.children[i + 1];
    if (value.kind == YamlNode::Kind::kMap) ReadParameters(value, name + ".", out);
    else if (value.kind == YamlNode::Kind::kSequence) out[name] = ListValue(value);
    else out[name] = ValueOf(value);
  }
}

// The node keys above ros__parameters; nested keys are namespaces ("ns: node:" is "ns/node").
void ReadNodes(const YamlNode& map, const std::string& key, Overrides& out) {
  for (std::size_t i = 0; i + 1 < map.children.size(); i += 2) {
    const YamlNode& name = KeyOf(map.children[i]);
    const YamlNode& value = map.children[i + 1];
    if (name.text == "ros__parameters") {
      if (key.empty()) Refuse("There are no node names before ros__parameters" + AtLine(name.line));
      if (const char* reason = NodeKeyError(key)) Refuse(std::string(reason) + ": '" + key + "'" + AtLine(name.line));
      if (value.kind != YamlNode::Kind::kMap)
        Refuse("ros__parameters must be a map of parameters" + AtLine(value.line));
      ReadParameters(value, "", OverridesFor(out, key));
    } else {
      if (value.kind != YamlNode::Kind::kMap) Refuse("Cannot have a value before ros__parameters" + AtLine(value.line));
      ReadNodes(value, key.empty() ? name.text : key + (key.back() == '/' ? "" : "/") + name.text, out);
    }
  }
}

bool OneOf(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text == w) return true;
  return false;
}

}  // namespace

ParameterValues& OverridesFor(Overrides& overrides, const std::string& key) {
  for (auto& entry : overrides)
    if (entry.key == key) return entry.values;
  overrides.push_back(NodeOverrides{key, {}});
  return overrides.back().values;
}

rclcpp::ParameterValue ScalarValue(const std::string& text, bool quoted) {
  if (quoted) return rclcpp::ParameterValue(text);
  if (OneOf(text, {"Y", "y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}))
    return rclcpp::ParameterValue(true);
  if (OneOf(text, {"N", "n", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}))
    return rclcpp::ParameterValue(false);
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long integer = std::strtoll(begin, &end, 0);  // rcl's strtol: the same on 64-bit Linux
  if (errno == 0 && end != begin && *begin != '\0' && *end == '\0') return rclcpp::ParameterValue(integer);
  errno = 0;
  end = nullptr;
  double real = 0;
  if (OneOf(text,
            {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF"})) {
    const char* word = begin;
    while (*word == '.' || *word == '+' || *word == '-') ++word;
    real = std::strtod(word, &end);
    if (text[0] == '-') real = -real;
  } else {
    real = std::strtod(begin, &end);
  }
  if (errno == 0 && end != begin && *begin != '\0' && *end == '\0') return rclcpp::ParameterValue(real);
  return rclcpp::ParameterValue(std::string(begin));
}

rclcpp::ParameterValue ParseValue(const std::string& text) {
  if (text.empty()) Refuse("No value");
  DocumentReader reader;
  yaml_parser_set_input_string(reader.parser(), reinterpret_cast<const unsigned char*>(text.c_str()), text.size());
  const std::vector<YamlNode> documents = reader.Read();
  if (documents.size() != 1) Refuse("A parameter value is one YAML document");
  const YamlNode& root = documents.front();
  if (root.kind == YamlNode::Kind::kSequence) return ListValue(root);
  if (root.kind == YamlNode::Kind::kMap) Refuse("Unknown YAML event: a map is no parameter value");
  return ValueOf(root);
}

void ReadParameterFile(const std::string& path, Overrides& overrides) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) Refuse("Error opening YAML file: " + std::string(std::strerror(errno)));
  DocumentReader reader;
  yaml_parser_set_input_file(reader.parser(), file.get());
  for (const YamlNode& document : reader.Read()) {
    if (document.kind != YamlNode::Kind::kMap) Refuse("Expected a map of node names" + AtLine(document.line));
    ReadNodes(document, "", overrides);
  }
}

}  // namespace ros2_lite
