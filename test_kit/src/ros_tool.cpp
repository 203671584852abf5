#include "test_kit/ros_tool.h"

#include <cmath>
#include <regex>
#include <stdexcept>

#include "test_kit/child_process.h"

namespace axlebus_test {

namespace {

// `argv` run through `on` (a command that runs another), or as it is.
std::vector<std::string> Through(const std::vector<std::string>& on, std::vector<std::string> argv) {
  std::vector<std::string> full = on;
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

}  // namespace

OdometryPose EchoOdometry(const std::string& topic, std::chrono::seconds wait, const std::vector<std::string>& on) {
  auto echo = RunToEnd(Through(on, {BinPath("ros2lite"), "topic", "echo", topic, "nav_msgs/msg/Odometry", "--once",
                                    "--timeout", std::to_string(wait.count())}),
                       {}, 2 * wait);
  std::smatch m;
  const std::string number = "([-0-9.e+]+)";
  if (!std::regex_search(
          echo.out, m,
          std::regex("position:\n +x: " + number + "\n +y: " + number + "\n +z: [-0-9.e+]+\n +" +
                     "orientation:\n +x: [-0-9.e+]+\n +y: [-0-9.e+]+\n +z: " + number + "\n +w: " + number)))
    throw std::runtime_error("no odometry on " + topic + ": " + echo.out + echo.err);
  return OdometryPose{std::stod(m[1]), std::stod(m[2]), 2 * std::atan2(std::stod(m[3]), std::stod(m[4]))};
}

std::string CallSetBool(const std::string& service, bool data, std::chrono::seconds wait,
                        const std::vector<std::string>& on) {
  auto call =
      RunToEnd(Through(on, {BinPath("ros2lite"), "service", "call", service, "std_srvs/srv/SetBool",
                            data ? "{data: true}" : "{data: false}", "--timeout", std::to_string(wait.count())}),
               {}, 2 * wait);
  return call.out + call.err;
}

bool PublishTwist(const std::string& topic, const std::string& twist, double seconds,
                  const std::vector<std::string>& on) {
  auto pub = RunToEnd(Through(on, {BinPath("ros2lite"), "topic", "pub", topic, "geometry_msgs/msg/Twist", twist, "-r",
                                   "20", "-t", std::to_string(static_cast<int>(seconds * 20))}),
                      {}, std::chrono::seconds(static_cast<int>(seconds) + 15));
  return pub.status == 0;
}

}  // namespace axlebus_test
