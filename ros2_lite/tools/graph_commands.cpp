#include "graph_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ros2_lite/dds.hpp"
#include "ros2_lite/graph.hpp"

namespace ros2lite {
namespace {

using namespace std::chrono_literals;

struct Node {
  std::string full_name;
  std::string name_space;
  std::string name;
  std::set<ros2_lite::Guid> readers;
  std::set<ros2_lite::Guid> writers;
};

// "geometry_msgs::msg::dds_::Twist_" → "geometry_msgs/msg/Twist"
std::string RosType(std::string dds) {
  const auto at = dds.find("::dds_::");
  if (at != std::string::npos) dds.erase(at, 6);
  if (!dds.empty() && dds.back() == '_') dds.pop_back();
  for (std::size_t p; (p = dds.find("::")) != std::string::npos;) dds.replace(p, 2, "/");
  return dds;
}

std::string FullName(const std::string& name_space, const std::string& name) {
  return (name_space == "/" ? "" : name_space) + "/" + name;
}

// As ros2cli hides them: a name with a token that starts with '_'.
bool Hidden(const std::string& name) { return name.find("/_") != std::string::npos; }

// Every node the other participants announce, after a moment of discovery; with the
// endpoints discovery found.
std::vector<Node> DiscoverNodes(std::vector<ros2_lite::EndpointInfo>* endpoints) {
  std::map<ros2_lite::Guid, ros2_lite::GraphParticipant> participants;
  ros2_lite::QosSettings qos = ros2_lite::DiscoveryQos();
  qos.keep_all = true;  // the last sample of every participant, whichever order they come in
  ros2_lite::Reader reader(ros2_lite::kDiscoveryTopic, ros2_lite::kDiscoveryType, qos, [] {});
  std::this_thread::sleep_for(1500ms);
  std::vector<std::uint8_t> cdr;
  while (reader.Take(cdr)) {
    try {
      ros2_lite::GraphParticipant p = ros2_lite::DecodeParticipant(cdr);
      participants[p.guid] = std::move(p);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ros2lite: dropped a malformed ros_discovery_info sample: %s\n", e.what());
    }
  }
  *endpoints = ros2_lite::Domain::Get().Endpoints();
  std::vector<Node> nodes;
  for (const auto& [guid, participant] : participants) {
    for (const auto& n : participant.nodes) {
      nodes.push_back(Node{FullName(n.name_space, n.name),
                           n.name_space,
                           n.name,
                           {n.readers.begin(), n.readers.end()},
                           {n.writers.begin(), n.writers.end()}});
    }
  }
  return nodes;
}

void PrintSection(const char* title, const std::map<std::string, std::set<std::string>>& entries) {
  std::printf("  %s:\n", title);
  if (entries.empty()) std::printf("\n");  // print(*[], sep='\n') prints an empty line
  for (const auto& [name, types] : entries) {
    std::string joined;
    for (const auto& t : types) joined += (joined.empty() ? "" : ", ") + t;
    std::printf("    %s: %s\n", name.c_str(), joined.c_str());
  }
}

// The ROS name and type of a service endpoint's DDS topic ("rq/x/yRequest") with `suffix`.
bool ServiceName(const ros2_lite::EndpointInfo& e, const char* prefix, const std::string& suffix, std::string* name,
                 std::string* type) {
  if (e.topic.rfind(prefix, 0) != 0 || e.topic.size() < 3 + suffix.size() ||
      e.topic.compare(e.topic.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  *name = e.topic.substr(2, e.topic.size() - 2 - suffix.size());
  *type = RosType(e.type);
  const std::string type_suffix = "_" + suffix;
  if (type->size() > type_suffix.size() &&
      type->compare(type->size() - type_suffix.size(), type_suffix.size(), type_suffix) == 0)
    type->resize(type->size() - type_suffix.size());
  return true;
}

// rclpy's Duration as ros2 topic info prints it.
std::string DurationText(bool known, dds_duration_t d) {
  if (known && d == DDS_INFINITY) return "Infinite";
  return std::to_string(known ? d : 0) + " nanoseconds";
}

// One endpoint as rclpy's TopicEndpointInfo prints it.
void PrintEndpoint(const ros2_lite::EndpointInfo& e, const std::vector<Node>& nodes) {
  std::string name = "_NODE_NAME_UNKNOWN_", name_space = "_NODE_NAMESPACE_UNKNOWN_";
  for (const Node& n : nodes) {
    if ((e.writer ? n.writers : n.readers).count(e.guid) == 0) continue;
    name = n.name;
    name_space = n.name_space;
  }
  std::string gid;
  for (std::size_t i = 0; i < 24; ++i) {  // Humble's gid: the GUID, then zeros
    char byte[4];
    std::snprintf(byte, sizeof(byte), "%s%02x", i == 0 ? "" : ".", i < e.guid.size() ? e.guid[i] : 0);
    gid += byte;
  }
  const ros2_lite::EndpointQos& q = e.qos;
  const char* reliability = !q.known_reliability                        ? "UNKNOWN"
                            : q.reliability == DDS_RELIABILITY_RELIABLE ? "RELIABLE"
                                                                        : "BEST_EFFORT";
  const std::string history = !q.known_history                    ? "UNKNOWN"
                              : q.history == DDS_HISTORY_KEEP_ALL ? "KEEP_ALL"
                                                                  : "KEEP_LAST (" + std::to_string(q.depth) + ")";
  const char* durability = !q.known_durability                              ? "UNKNOWN"
                           : q.durability == DDS_DURABILITY_VOLATILE        ? "VOLATILE"
                           : q.durability == DDS_DURABILITY_TRANSIENT_LOCAL ? "TRANSIENT_LOCAL"
                                                                            : "UNKNOWN";
  const char* liveliness = !q.known_liveliness                              ? "UNKNOWN"
                           : q.liveliness == DDS_LIVELINESS_AUTOMATIC       ? "AUTOMATIC"
                           : q.liveliness == DDS_LIVELINESS_MANUAL_BY_TOPIC ? "MANUAL_BY_TOPIC"
                                                                            : "UNKNOWN";
  std::printf(
      "Node name: %s\nNode namespace: %s\nTopic type: %s\nEndpoint type: %s\nGID: %s\nQoS profile:\n"
      "  Reliability: %s\n  History (Depth): %s\n  Durability: %s\n  Lifespan: %s\n  Deadline: %s\n"
      "  Liveliness: %s\n  Liveliness lease duration: %s\n\n",
      name.c_str(), name_space.c_str(), RosType(e.type).c_str(), e.writer ? "PUBLISHER" : "SUBSCRIPTION", gid.c_str(),
      reliability, history.c_str(), durability, DurationText(q.known_lifespan, q.lifespan).c_str(),
      DurationText(q.known_deadline, q.deadline).c_str(), liveliness,
      DurationText(q.known_liveliness, q.lease_duration).c_str());
}

}  // namespace

int TopicInfo(const std::string& topic, bool verbose) {
  std::vector<ros2_lite::EndpointInfo> endpoints;
  const std::vector<Node> nodes = DiscoverNodes(&endpoints);
  std::set<std::string> types;
  std::vector<const ros2_lite::EndpointInfo*> publishers, subscriptions;
  for (const auto& e : endpoints) {
    if (e.topic != "rt" + topic) continue;
    types.insert(RosType(e.type));
    (e.writer ? publishers : subscriptions).push_back(&e);
  }
  if (types.empty()) {
    std::fprintf(stderr, "Unknown topic '%s'\n", topic.c_str());
    return 1;
  }
  std::string type = *types.begin();
  if (types.size() > 1) {  // Python prints the list
    type = "[";
    for (const auto& t : types) type += (type.size() > 1 ? ", '" : "'") + t + "'";
    type += "]";
  }
  const char* end = verbose ? "\n\n" : "\n";
  std::printf("Type: %s%s", type.c_str(), end);
  std::printf("Publisher count: %zu%s", publishers.size(), end);
  if (verbose)
    for (const auto* e : publishers) PrintEndpoint(*e, nodes);
  std::printf("Subscription count: %zu%s", subscriptions.size(), end);
  if (verbose)
    for (const auto* e : subscriptions) PrintEndpoint(*e, nodes);
  return 0;
}

int NodeList(bool all) {
  std::vector<ros2_lite::EndpointInfo> endpoints;
  std::vector<std::string> names;
  for (const Node& n : DiscoverNodes(&endpoints))
    if (all || n.name.rfind('_', 0) != 0) names.push_back(n.full_name);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end())
    std::fprintf(stderr,
                 "WARNING: Be aware that there are nodes in the graph that share an exact name, which can have "
                 "unintended side effects.\n");
  for (const auto& n : names) std::printf("%s\n", n.c_str());
  return 0;
}

int NodeInfo(const std::string& node, bool include_hidden) {
  std::vector<ros2_lite::EndpointInfo> endpoints;
  std::set<ros2_lite::Guid> readers, writers;
  int count = 0;
  for (const Node& n : DiscoverNodes(&endpoints)) {
    if (n.full_name != node || (!include_hidden && n.name.rfind('_', 0) == 0)) continue;
    ++count;
    readers.insert(n.readers.begin(), n.readers.end());
    writers.insert(n.writers.begin(), n.writers.end());
  }
  if (count > 1)
    std::fprintf(stderr,
                 "There are %d nodes in the graph with the exact name \"%s\". You are seeing information about only "
                 "one of them.\n",
                 count, node.c_str());
  if (count == 0) {
    std::fprintf(stderr, "Unable to find node '%s'\n", node.c_str());
    return 1;
  }
  std::map<std::string, std::set<std::string>> subscribers, publishers, servers, clients;
  for (const auto& e : endpoints) {
    const bool mine = e.writer ? writers.count(e.guid) != 0 : readers.count(e.guid) != 0;
    if (!mine) continue;
    std::string name, type;
    if (e.topic.rfind("rt/", 0) == 0) {
      name = e.topic.substr(2);
      if (!include_hidden && Hidden(name)) continue;
      (e.writer ? publishers : subscribers)[name].insert(RosType(e.type));
    } else if (!e.writer && ServiceName(e, "rq/", "Request", &name, &type)) {
      if (include_hidden || !Hidden(name)) servers[name].insert(type);
    } else if (!e.writer && ServiceName(e, "rr/", "Reply", &name, &type)) {
      if (include_hidden || !Hidden(name)) clients[name].insert(type);
    }
  }
  std::printf("%s\n", node.c_str());
  PrintSection("Subscribers", subscribers);
  PrintSection("Publishers", publishers);
  PrintSection("Service Servers", servers);
  PrintSection("Service Clients", clients);
  PrintSection("Action Servers", {});
  PrintSection("Action Clients", {});
  return 0;
}

}  // namespace ros2lite
