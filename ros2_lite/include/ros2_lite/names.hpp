// ROS names as rcl and rmw (Humble) check and build them: node names, namespaces, topic and
// service names, their expansion ("~", "{node}", relative names) and remapping. A name that
// ROS 2 refuses never reaches Cyclone DDS.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ros2_lite {

// Each returns nullptr for a valid name, else rcl's or rmw's reason with *index set to the
// offending character.
// A name as a program writes it: relative, "~/..." or absolute, "{...}" substitutions.
const char* TopicNameError(const std::string& name, std::size_t* index);
// A fully qualified name, after expansion and remapping; also the length limit (247).
const char* FullTopicNameError(const std::string& name, std::size_t* index);
const char* NodeNameError(const std::string& name, std::size_t* index);
const char* NamespaceError(const std::string& name, std::size_t* index);

// A token of rcl's argument grammar: a letter or '_' first, no "__", then [A-Za-z0-9_].
bool IsRclToken(const std::string& text);

// One -r rule, as rcl's argument parser accepts it.
struct RemapRule {
  enum class Kind { kName, kNodeName, kNamespace };
  Kind kind = Kind::kName;
  std::optional<std::string> node;  // "node:" prefix: the rule applies to that node only
  bool topics = true;               // rostopic:// limits a name rule to topics,
  bool services = true;             // rosservice:// to services
  std::string match;                // name rules only
  std::string replacement;
};

// Parses the argument of -r; throws std::runtime_error with rcl's reason when rcl refuses it.
RemapRule ParseRemapRule(const std::string& text);

enum class NameKind { kTopic, kService };

// The name an entity gets on the wire, as rclcpp and rcl build it: checks the name, expands
// it for the node, applies the first matching remap rule and checks the result. Throws
// rclcpp::exceptions::InvalidTopicNameError or InvalidServiceNameError (std::invalid_argument)
// for a name rclcpp refuses, rclcpp::exceptions::RCLError ("could not create <entity>: ...")
// when only the remapped name is wrong. `entity` is "publisher", "subscription", "service"
// or "client".
std::string ResolveName(const std::string& name, const std::string& node_name, const std::string& node_namespace,
                        NameKind kind, const char* entity, const std::vector<RemapRule>& rules);

// The namespace rcl_node_init makes of the one a program gives: "" is "/", "a" is "/a".
std::string AbsoluteNamespace(const std::string& node_namespace);

// Whether a node key of a parameter file ("/**", "/ns/node", "node", "/ns/*") applies to the
// node with fully qualified name `fqn`, as rclcpp matches them ("/*" one name, "/**" any).
bool NodeKeyMatches(const std::string& key, const std::string& fqn);

// rcl's check of a node key in a parameter file; nullptr when valid.
const char* NodeKeyError(const std::string& key);

}  // namespace ros2_lite
