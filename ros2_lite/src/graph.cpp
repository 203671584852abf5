#include "ros2_lite/graph.hpp"

#include <algorithm>
#include <rmw_dds_common/msg/participant_entities_info.hpp>

#include "ros2_lite/typesupport.hpp"

namespace ros2_lite {
namespace {

using Message = rmw_dds_common::msg::ParticipantEntitiesInfo;

rmw_dds_common::msg::Gid ToGid(const Guid& guid) {
  rmw_dds_common::msg::Gid gid;  // zeros after the GUID, as rmw_cyclonedds_cpp fills it
  std::copy(guid.begin(), guid.end(), gid.data.begin());
  return gid;
}

Guid FromGid(const rmw_dds_common::msg::Gid& gid) {
  Guid guid{};
  std::copy_n(gid.data.begin(), guid.size(), guid.begin());
  return guid;
}

void Erase(std::vector<Guid>& from, const std::vector<Guid>& what) {
  for (const Guid& g : what) {
    auto it = std::find(from.begin(), from.end(), g);
    if (it != from.end()) from.erase(it);
  }
}

}  // namespace

// rmw_cyclonedds_cpp's: reliable, transient local, keep last 1.
QosSettings DiscoveryQos() {
  QosSettings qos;
  qos.depth = 1;
  qos.reliable = true;
  qos.transient_local = true;
  return qos;
}

std::vector<std::uint8_t> EncodeParticipant(const GraphParticipant& participant) {
  Message message;
  message.gid = ToGid(participant.guid);
  for (const GraphNode& node : participant.nodes) {
    rmw_dds_common::msg::NodeEntitiesInfo info;
    info.node_namespace = node.name_space;
    info.node_name = node.name;
    for (const Guid& g : node.readers) info.reader_gid_seq.push_back(ToGid(g));
    for (const Guid& g : node.writers) info.writer_gid_seq.push_back(ToGid(g));
    message.node_entities_info_seq.push_back(std::move(info));
  }
  std::vector<std::uint8_t> cdr;
  Serialize(MessageTypeOf<Message>().members, &message, cdr);
  return cdr;
}

GraphParticipant DecodeParticipant(const std::vector<std::uint8_t>& cdr) {
  Message message;
  Deserialize(MessageTypeOf<Message>().members, cdr.data(), cdr.size(), &message);
  GraphParticipant out;
  out.guid = FromGid(message.gid);
  for (const auto& info : message.node_entities_info_seq) {
    GraphNode node{info.node_namespace, info.node_name, {}, {}};
    for (const auto& g : info.reader_gid_seq) node.readers.push_back(FromGid(g));
    for (const auto& g : info.writer_gid_seq) node.writers.push_back(FromGid(g));
    out.nodes.push_back(std::move(node));
  }
  return out;
}

GraphNodeHandle::~GraphNodeHandle() { graph_->RemoveNode(id_); }

GraphEntry::GraphEntry(std::shared_ptr<GraphNodeHandle> node, std::vector<Guid> readers, std::vector<Guid> writers)
    : node_(std::move(node)), readers_(std::move(readers)), writers_(std::move(writers)) {}

GraphEntry::~GraphEntry() { Release(); }

GraphEntry::GraphEntry(GraphEntry&& other) noexcept
    : node_(std::move(other.node_)), readers_(std::move(other.readers_)), writers_(std::move(other.writers_)) {
  other.node_.reset();
}

GraphEntry& GraphEntry::operator=(GraphEntry&& other) noexcept {
  if (this != &other) {
    Release();
    node_ = std::move(other.node_);
    readers_ = std::move(other.readers_);
    writers_ = std::move(other.writers_);
    other.node_.reset();
  }
  return *this;
}

void GraphEntry::Release() {
  if (!node_) return;
  Graph::Get().Dissociate(node_->id(), readers_, writers_);
  node_.reset();
}

Graph& Graph::Get() {
  static Graph graph;
  return graph;
}

Graph::Graph() : participant_(Domain::Get().guid()), writer_(kDiscoveryTopic, kDiscoveryType, DiscoveryQos()) {}

std::shared_ptr<GraphNodeHandle> Graph::AddNode(const std::string& name, const std::string& name_space) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t id = next_id_++;
  nodes_.emplace_back(id, GraphNode{name_space, name, {}, {}});
  PublishLocked();
  return std::make_shared<GraphNodeHandle>(this, id);
}

GraphEntry Graph::Associate(const std::shared_ptr<GraphNodeHandle>& node, std::vector<Guid> readers,
                            std::vector<Guid> writers) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, entry] : nodes_) {
      if (id != node->id()) continue;
      entry.readers.insert(entry.readers.end(), readers.begin(), readers.end());
      entry.writers.insert(entry.writers.end(), writers.begin(), writers.end());
      PublishLocked();
      break;
    }
  }
  return GraphEntry(node, std::move(readers), std::move(writers));
}

void Graph::RemoveNode(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n.first == id; }),
               nodes_.end());
  PublishLocked();
}

void Graph::Dissociate(std::uint64_t node, const std::vector<Guid>& readers, const std::vector<Guid>& writers) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, entry] : nodes_) {
    if (id != node) continue;
    Erase(entry.readers, readers);
    Erase(entry.writers, writers);
    PublishLocked();
    return;
  }
}

void Graph::PublishLocked() {
  GraphParticipant participant{participant_, {}};
  for (const auto& [id, node] : nodes_) participant.nodes.push_back(node);
  writer_.Write(EncodeParticipant(participant));
}

}  // namespace ros2_lite
