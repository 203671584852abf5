// A test's hands on the ROS 2 graph, through the layer's command-line tool (ros2lite):
// commands, service calls and odometry, each bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace axlebus_test {

struct OdometryPose {
  double x = 0, y = 0, theta = 0;  // theta from the planar quaternion
};

// The waits below are 10 s by default; the slow kernel CAN test machine gives longer ones.
// `on` runs the tool through a command (TwoHosts::On: another host); empty, right here.
// The next message on `topic` (nav_msgs/msg/Odometry); throws when none comes within `wait`.
OdometryPose EchoOdometry(const std::string& topic, std::chrono::seconds wait = std::chrono::seconds(10),
                          const std::vector<std::string>& on = {});
// Calls a std_srvs/srv/SetBool service, waiting at most `wait` for it; returns the tool's
// output (with the response).
std::string CallSetBool(const std::string& service, bool data, std::chrono::seconds wait = std::chrono::seconds(10),
                        const std::vector<std::string>& on = {});
// Publishes `twist` (YAML) on `topic` at 20 Hz for `seconds`; false when the tool failed.
bool PublishTwist(const std::string& topic, const std::string& twist, double seconds,
                  const std::vector<std::string>& on = {});

}  // namespace axlebus_test
