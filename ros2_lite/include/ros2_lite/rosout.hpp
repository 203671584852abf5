// /rosout as rcl gives it: each node has a publisher of rcl_interfaces/msg/Log on /rosout,
// and every line logged with the node's logger name (exactly that name, as in Humble) is
// published there too, with its level, file, function, line and time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rclcpp/logging.hpp"
#include "ros2_lite/dds.hpp"
#include "ros2_lite/graph.hpp"

namespace ros2_lite {

class Rosout {
 public:
  // Registers the node's logger name; a second node of the same logger name shares the first
  // one's publisher, as rcl does.
  explicit Rosout(std::string logger_name);
  ~Rosout();
  Rosout(const Rosout&) = delete;
  Rosout& operator=(const Rosout&) = delete;

  // Names the publisher among the node's writers in ros_discovery_info, as rcl's rosout
  // publisher is one of the node's.
  void JoinGraph(const std::shared_ptr<GraphNodeHandle>& node) {
    if (writer_) graph_entry_ = Graph::Get().Associate(node, {}, {writer_->dds_guid()});
  }

  // Publishes one line if a node has this logger name.
  static void Publish(Severity severity, const LogLocation& location, const std::string& logger, std::int64_t stamp_ns,
                      const char* message);

 private:
  std::string logger_;
  bool registered_ = false;
  std::unique_ptr<Writer> writer_;
  GraphEntry graph_entry_;  // after writer_: leaves the graph before the writer goes
};

}  // namespace ros2_lite
