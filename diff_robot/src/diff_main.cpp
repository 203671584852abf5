// diff_base: the differential-drive base node "diff_robot".
#include <cstdio>
#include <exception>
#include <memory>

#include "diff_robot.hpp"

int main(int argc, char** argv) {
  try {
    rclcpp::init(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "diff_base: %s\n", OneLine(e.what()).c_str());
    return 1;
  }
  std::shared_ptr<DiffRobot> robot;
  try {
    robot = std::make_shared<DiffRobot>();
  } catch (const std::exception& e) {
    // A refused parameter (the checks above, or the parameter layer's own type error): one
    // line and status 1, before anything reached the drives.
    RCLCPP_FATAL(rclcpp::get_logger("diff_robot"), "%s", OneLine(e.what()).c_str());
    rclcpp::shutdown();
    return 1;
  }
  if (robot->ready) rclcpp::spin(robot);
  rclcpp::shutdown();
  return 0;
}
