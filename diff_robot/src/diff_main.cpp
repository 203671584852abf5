// diff_base: the differential-drive base node "diff_robot".
#include <cstdio>
#include <memory>

#include "diff_robot.hpp"

int main(int argc, char** argv) {
  try {
    rclcpp::init(argc, argv);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "diff_base: %s\n", e.what());
    return 1;
  }
  std::shared_ptr<DiffRobot> robot;
  try {
    robot = std::make_shared<DiffRobot>();
  } catch (const BadParameter& e) {
    RCLCPP_FATAL(rclcpp::get_logger("diff_robot"), "%s", e.what());
    rclcpp::shutdown();
    return 1;
  }
  if (robot->ready) rclcpp::spin(robot);
  rclcpp::shutdown();
  return 0;
}
