// A test's hands on the ROS 2 graph, through the layer's command-line tool (ros2lite):
// commands, service calls and odometry, each bounded in time.
#pragma once

#include <string>

namespace axlebus_test {

struct OdometryPose {
  double x = 0, y = 0, theta = 0;  // theta from the planar quaternion
};

// The next message on `topic` (nav_msgs/msg/Odometry); throws when none comes within 10 s.
OdometryPose EchoOdometry(const std::string& topic);
// Calls a std_srvs/srv/SetBool service; returns the tool's output (with the response).
std::string CallSetBool(const std::string& service, bool data);
// Publishes `twist` (YAML) on `topic` at 20 Hz for `seconds`; false when the tool failed.
bool PublishTwist(const std::string& topic, const std::string& twist, double seconds);

}  // namespace axlebus_test
