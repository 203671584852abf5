// The ros2lite commands about the ROS 2 graph: which nodes there are and what each has, read
// from ros_discovery_info and DDS discovery, as `ros2 node` and `ros2 topic info` show it.
#pragma once

#include <string>

namespace ros2lite {

// ros2lite node list [-a]
int NodeList(bool all);
// ros2lite node info NODE [--include-hidden]
int NodeInfo(const std::string& node, bool include_hidden);
// ros2lite topic info TOPIC [-v]
int TopicInfo(const std::string& topic, bool verbose);

}  // namespace ros2lite
