// ROS names, checked and built the way rcl, rmw and rclcpp (Humble) do it. The reasons are
// rcl's and rmw's own strings, so a program prints what it would print on the robot.
#include "ros2_lite/names.hpp"

#include <regex>
#include <stdexcept>

#include "rclcpp/exceptions.hpp"

namespace ros2_lite {
namespace {

// RMW_TOPIC_MAX_NAME_LENGTH: 255 less 8 characters that rmw keeps for its prefixes ("rt/",
// "rq/", "Request"...). rcl applies it to topic and service names alike.
constexpr std::size_t kMaxTopicLength = 255 - 8;
constexpr std::size_t kMaxNamespaceLength = kMaxTopicLength - 2;  // room for the shortest name, "/x"
constexpr std::size_t kMaxNodeNameLength = 255;

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* Fail(std::size_t at, std::size_t* index, const char* reason) {
  if (index != nullptr) *index = at;
  return reason;
}

// rmw_validate_full_topic_name less the length check, with its result codes; rmw's namespace
// check maps the same codes to its own strings.
enum class FullName { kValid, kEmpty, kNotAbsolute, kEndsWithSlash, kCharacters, kRepeatedSlash, kTokenDigit };

FullName CheckFullName(const std::string& name, std::size_t* at) {
  if (name.empty()) return *at = 0, FullName::kEmpty;
  if (name[0] != '/') return *at = 0, FullName::kNotAbsolute;
  if (name.back() == '/') return *at = name.size() - 1, FullName::kEndsWithSlash;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!IsAlnum(name[i]) && name[i] != '_' && name[i] != '/') return *at = i, FullName::kCharacters;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] != '/') continue;
    if (name[i + 1] == '/') return *at = i + 1, FullName::kRepeatedSlash;
    if (IsDigit(name[i + 1])) return *at = i + 1, FullName::kTokenDigit;
  }
  return FullName::kValid;
}

// "a/b/c" → {"a", "b", "c"}; empty pieces are kept, so "a//b" shows up as a bad token.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// rcl's grammar for both sides of a name rule: an optional "~/" or "/", then tokens between slashes.
const char* NameRuleError(const std::string& text, bool match_side) {
  std::string rest = text;
  if (rest.rfind("~/", 0) == 0) rest = rest.substr(2);
  else if (rest.rfind("/", 0) == 0) rest = rest.substr(1);
  for (const std::string& token : Split(rest, '/')) {
    if (match_side && token == "*") return "Wildcard '*' is not implemented";
    if (match_side && token == "**") return "Wildcard '**' is not implemented";
    if (!match_side && token.size() == 2 && token[0] == '\\' && token[1] >= '1' && token[1] <= '9')
      return "Backreferences are not implemented";
    if (!IsRclToken(token)) return match_side ? "Expecting token or wildcard" : "Expecting token";
  }
  return nullptr;
}

// rcl_expand_topic_name for a name that passed TopicNameError, with the node's name and namespace.
std::string Expand(const std::string& name, const std::string& node_name, const std::string& node_namespace) {
  std::string out = name;
  if (!out.empty() && out[0] == '~')
    out = (node_namespace == "/" ? "/" : node_namespace + "/") + node_name + out.substr(1);
  for (std::size_t open; (open = out.find('{')) != std::string::npos;) {
    const std::size_t close = out.find('}', open);
    const std::string key = out.substr(open + 1, close - open - 1);
    std::string value;
    if (key == "node") value = node_name;
    else if (key == "ns" || key == "namespace") value = node_namespace;
    // rcl knows no other substitution; rclcpp then finds the name itself valid and says so.
    else throw std::runtime_error("topic name unexpectedly valid");
    out.replace(open, close - open + 1, value);
  }
  if (out.empty() || out[0] != '/') out = (node_namespace == "/" ? "/" : node_namespace + "/") + out;
  return out;
}

[[noreturn]] void ThrowNameError(NameKind kind, const std::string& name, const char* reason, std::size_t index) {
  if (kind == NameKind::kService) throw rclcpp::exceptions::InvalidServiceNameError(name.c_str(), reason, index);
  throw rclcpp::exceptions::InvalidTopicNameError(name.c_str(), reason, index);
}

}  // namespace

const char* TopicNameError(const std::string& name, std::size_t* index) {
  if (name.empty()) return Fail(0, index, "topic name must not be empty string");
  if (IsDigit(name[0])) return Fail(0, index, "topic name token must not start with a number");
  if (name.back() == '/') return Fail(name.size() - 1, index, "topic name must not end with a forward slash");
  bool in_braces = false;
  std::size_t open = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (IsAlnum(c)) {
      if (IsDigit(c) && in_braces && i > 0 && i - 1 == open)
        return Fail(i, index, "substitution name must not start with a number");
    } else if (c == '_') {
    } else if (c == '/') {
      if (in_braces)
        return Fail(i, index, "substitution name must not contain characters other than alphanumerics or '_'");
    } else if (c == '~') {
      if (i != 0) return Fail(i, index, "topic name must not have tilde '~' unless it is the first character");
    } else if (c == '{') {
      if (in_braces)
        return Fail(i, index, "substitution name must not contain characters other than alphanumerics or '_'");
      in_braces = true;
      open = i;
    } else if (c == '}') {
      if (!in_braces) return Fail(i, index, "topic name must not have unmatched (unbalanced) curly braces '{}'");
      in_braces = false;
    } else {
      return Fail(i, index,
                  in_braces ? "substitution name must not contain characters other than alphanumerics or '_'"
                            : "topic name must not contain characters other than alphanumerics, '_', '~', '{', or '}'");
    }
  }
  if (in_braces) return Fail(open, index, "topic name must not have unmatched (unbalanced) curly braces '{}'");
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '/') {
      if (IsDigit(name[i + 1])) return Fail(i + 1, index, "topic name token must not start with a number");
    } else if (i == 1 && name[0] == '~') {
      return Fail(1, index, "topic name must not have a tilde '~' that is not followed by a forward slash '/'");
    }
  }
  return nullptr;
}

const char* FullTopicNameError(const std::string& name, std::size_t* index) {
  std::size_t at = 0;
  switch (CheckFullName(name, &at)) {
    case FullName::kEmpty: return Fail(at, index, "topic name must not be empty");
    case FullName::kNotAbsolute: return Fail(at, index, "topic name must be absolute, it must lead with a '/'");
    case FullName::kEndsWithSlash: return Fail(at, index, "topic name must not end with a '/'");
    case FullName::kCharacters:
      return Fail(at, index, "topic name must not contain characters other than alphanumerics, '_', or '/'");
    case FullName::kRepeatedSlash: return Fail(at, index, "topic name must not contain repeated '/'");
    case FullName::kTokenDigit: return Fail(at, index, "topic name must not have a token that starts with a number");
    case FullName::kValid: break;
  }
  // rmw prints its limit as the macro's text.
  if (name.size() > kMaxTopicLength)
    return Fail(kMaxTopicLength - 1, index, "topic length should not exceed '255U - 8U'");
  return nullptr;
}

const char* NodeNameError(const std::string& name, std::size_t* index) {
  if (name.empty()) return Fail(0, index, "node name must not be empty");
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!IsAlnum(name[i]) && name[i] != '_')
      return Fail(i, index, "node name must not contain characters other than alphanumerics or '_'");
  if (IsDigit(name[0])) return Fail(0, index, "node name must not start with a number");
  if (name.size() > kMaxNodeNameLength)
    return Fail(kMaxNodeNameLength - 1, index, "node name length should not exceed '255'");
  return nullptr;
}

const char* NamespaceError(const std::string& name, std::size_t* index) {
  if (name == "/") return nullptr;
  std::size_t at = 0;
  switch (CheckFullName(name, &at)) {
    case FullName::kEmpty: return Fail(at, index, "namespace must not be empty");
    case FullName::kNotAbsolute: return Fail(at, index, "namespace must be absolute, it must lead with a '/'");
    case FullName::kEndsWithSlash: return Fail(at, index, "namespace must not end with a '/', unless only a '/'");
    case FullName::kCharacters:
      return Fail(at, index, "namespace must not contain characters other than alphanumerics, '_', or '/'");
    case FullName::kRepeatedSlash: return Fail(at, index, "namespace must not contain repeated '/'");
    case FullName::kTokenDigit: return Fail(at, index, "namespace must not have a token that starts with a number");
    case FullName::kValid: break;
  }
  // rmw's string names a macro that does not exist, so its text is printed as is.
  if (name.size() > kMaxNamespaceLength)
    return Fail(kMaxNamespaceLength - 1, index, "namespace should not exceed 'RMW_NAMESPACE_MAX_NAME_LENGTH'");
  return nullptr;
}

bool IsRclToken(const std::string& text) {
  if (text.empty() || IsDigit(text[0])) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsAlnum(text[i]) && text[i] != '_') return false;
    if (text[i] == '_' && i > 0 && text[i - 1] == '_') return false;
  }
  return true;
}

RemapRule ParseRemapRule(const std::string& text) {
  RemapRule rule;
  std::string rest = text;
  // "node:rule" limits the rule to one node; ":=" is the separator and "rostopic://" a scheme,
  // not prefixes.
  const std::size_t colon = rest.find(':');
  const bool scheme = rest.rfind("rostopic://", 0) == 0 || rest.rfind("rosservice://", 0) == 0;
  if (colon != std::string::npos && !scheme && rest.compare(colon, 2, ":=") != 0 && IsRclToken(rest.substr(0, colon))) {
    rule.node = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
  }
  if (rest.rfind("__node:=", 0) == 0 || rest.rfind("__name:=", 0) == 0) {
    rule.kind = RemapRule::Kind::kNodeName;
    rule.replacement = rest.substr(8);
    if (!IsRclToken(rule.replacement))
      throw std::runtime_error("Node name not remapped to invalid name: '" + rule.replacement + "'");
    return rule;
  }
  if (rest.rfind("__ns:=", 0) == 0) {
    rule.kind = RemapRule::Kind::kNamespace;
    rule.replacement = rest.substr(6);
    // A fully qualified namespace: "/", then tokens each followed by '/', the last '/' optional.
    bool valid = !rule.replacement.empty() && rule.replacement[0] == '/';
    if (valid && rule.replacement.size() > 1) {
      std::string inner = rule.replacement.substr(1);
      if (inner.back() == '/') inner.pop_back();
      for (const std::string& token : Split(inner, '/')) valid = valid && IsRclToken(token);
    }
    if (!valid)
      throw std::runtime_error("Namespace not remapped to a fully qualified name (found: " + rule.replacement + ")");
    return rule;
  }
  if (rest.rfind("rostopic://", 0) == 0) rule.services = false, rest = rest.substr(11);
  else if (rest.rfind("rosservice://", 0) == 0) rule.topics = false, rest = rest.substr(13);
  const std::size_t separator = rest.find(":=");
  if (separator == std::string::npos) throw std::runtime_error("Expecting ':='");
  rule.match = rest.substr(0, separator);
  rule.replacement = rest.substr(separator + 2);
  if (const char* reason = NameRuleError(rule.match, true)) throw std::runtime_error(reason);
  if (const char* reason = NameRuleError(rule.replacement, false)) throw std::runtime_error(reason);
  return rule;
}

std::string ResolveName(const std::string& name, const std::string& node_name, const std::string& node_namespace,
                        NameKind kind, const char* entity, const std::vector<RemapRule>& rules) {
  std::size_t index = 0;
  if (const char* reason = TopicNameError(name, &index)) ThrowNameError(kind, name, reason, index);
  const std::string expanded = Expand(name, node_name, node_namespace);
  std::string resolved = expanded;
  for (const RemapRule& rule : rules) {
    if (rule.kind != RemapRule::Kind::kName) continue;
    if (!(kind == NameKind::kTopic ? rule.topics : rule.services)) continue;
    if (rule.node && *rule.node != node_name) continue;
    if (Expand(rule.match, node_name, node_namespace) != expanded) continue;
    resolved = Expand(rule.replacement, node_name, node_namespace);
    break;
  }
  const char* reason = FullTopicNameError(resolved, &index);
  if (reason == nullptr) return resolved;
  // rclcpp names the name the program gave when that one is wrong; a bad result of a remap
  // rule only comes back as rcl's error.
  if (const char* own = FullTopicNameError(expanded, &index)) ThrowNameError(kind, expanded, own, index);
  throw rclcpp::exceptions::RCLError(reason, std::string("could not create ") + entity);
}

std::string AbsoluteNamespace(const std::string& node_namespace) {
  if (node_namespace.empty()) return "/";
  return node_namespace[0] == '/' ? node_namespace : "/" + node_namespace;
}

bool NodeKeyMatches(const std::string& key, const std::string& fqn) {
  std::string pattern = key.empty() || key[0] != '/' ? "/" + key : key;
  for (std::size_t at = 0; (at = pattern.find("/*", at)) != std::string::npos;) {
    pattern.replace(at, 2, "(/\\w+)");
    at += 6;
  }
  return std::regex_match(fqn, std::regex(pattern));
}

const char* NodeKeyError(const std::string& key) {
  if (key == "/**") return nullptr;
  const std::size_t slash = key.rfind('/');
  std::size_t index = 0;
  if (slash != std::string::npos) {
    const std::string ns = AbsoluteNamespace(key.substr(0, slash));
    if (ns != "/**")
      if (const char* reason = NamespaceError(ns, &index)) return reason;
  }
  const std::string node = slash == std::string::npos ? key : key.substr(slash + 1);
  if (node != "*")
    if (const char* reason = NodeNameError(node, &index)) return reason;
  return nullptr;
}

}  // namespace ros2_lite
