// The ros2lite commands about the ROS 2 graph: which nodes there are and what each has, read
// from ros_discovery_info and DDS discovery, as `ros2 node` and `ros2 topic info` show it.
#pragma once

#include <string>

namespace ros2lite {

// ros2lite node list [-a]
int NodeList(bool all);
// ros2lite node info NODE [--include-hidden]
int NodeInfo(const std::string& node, bool include_hidden);

}  // namespace ros2lite
