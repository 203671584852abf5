// The process's part of the ROS 2 graph, as rmw_cyclonedds_cpp publishes it: one
// rmw_dds_common/msg/ParticipantEntitiesInfo on "ros_discovery_info" naming the participant
// and, for each node, its name, namespace and the GUIDs of its readers and writers. ROS 2's
// tools read it to tell which node a topic or service belongs to. It is published again
// whenever a node or one of its endpoints comes or goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ros2_lite/dds.hpp"

namespace ros2_lite {

// The DDS topic, type and QoS of the graph messages, as rmw_cyclonedds_cpp creates them.
constexpr char kDiscoveryTopic[] = "ros_discovery_info";
constexpr char kDiscoveryType[] = "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_";
QosSettings DiscoveryQos();

// One node as the graph message carries it.
struct GraphNode {
  std::string name_space;
  std::string name;
  std::vector<Guid> readers;
  std::vector<Guid> writers;
};

// One ParticipantEntitiesInfo.
struct GraphParticipant {
  Guid guid{};
  std::vector<GraphNode> nodes;
};

// CDR of a ParticipantEntitiesInfo and back (Gid is 24 bytes in Humble: the GUID, then zeros).
std::vector<std::uint8_t> EncodeParticipant(const GraphParticipant& participant);
GraphParticipant DecodeParticipant(const std::vector<std::uint8_t>& cdr);

class Graph;

// A node's place in the graph; the node is taken out when the last handle goes.
class GraphNodeHandle {
 public:
  GraphNodeHandle(Graph* graph, std::uint64_t id) : graph_(graph), id_(id) {}
  ~GraphNodeHandle();
  GraphNodeHandle(const GraphNodeHandle&) = delete;
  GraphNodeHandle& operator=(const GraphNodeHandle&) = delete;
  std::uint64_t id() const { return id_; }

 private:
  Graph* graph_;
  std::uint64_t id_;
};

// The readers and writers of one entity of a node (a publisher: one writer; a service: its
// request reader and reply writer); they leave the node's entry when this is destroyed.
class GraphEntry {
 public:
  GraphEntry() = default;
  GraphEntry(std::shared_ptr<GraphNodeHandle> node, std::vector<Guid> readers, std::vector<Guid> writers);
  ~GraphEntry();
  GraphEntry(GraphEntry&& other) noexcept;
  GraphEntry& operator=(GraphEntry&& other) noexcept;
  GraphEntry(const GraphEntry&) = delete;
  GraphEntry& operator=(const GraphEntry&) = delete;

 private:
  void Release();
  std::shared_ptr<GraphNodeHandle> node_;
  std::vector<Guid> readers_;
  std::vector<Guid> writers_;
};

class Graph {
 public:
  // The process's graph, on the process's participant; its writer exists from the first use.
  static Graph& Get();
  std::shared_ptr<GraphNodeHandle> AddNode(const std::string& name, const std::string& name_space);
  GraphEntry Associate(const std::shared_ptr<GraphNodeHandle>& node, std::vector<Guid> readers,
                       std::vector<Guid> writers);

 private:
  friend class GraphNodeHandle;
  friend class GraphEntry;
  Graph();
  void RemoveNode(std::uint64_t id);
  void Dissociate(std::uint64_t node, const std::vector<Guid>& readers, const std::vector<Guid>& writers);
  void PublishLocked();

  std::mutex mutex_;
  Guid participant_{};
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, GraphNode>> nodes_;
  Writer writer_;
};

}  // namespace ros2_lite
