// mec_base: the mecanum base node "wheel" on four Kinco drives.
#include <cstdio>
#include <memory>

#include "mec_robot.hpp"

int main(int argc, char** argv) {
  try {
    rclcpp::init(argc, argv);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "mec_base: %s\n", e.what());
    return 1;
  }
  rclcpp::executors::MultiThreadedExecutor executor;
  std::shared_ptr<MecRobot> robot;
  try {
    robot = std::make_shared<MecRobot>();
  } catch (const BadParameter& e) {
    RCLCPP_FATAL(rclcpp::get_logger("wheel"), "%s", e.what());
    rclcpp::shutdown();
    return 1;
  }
  robot->InitChassis();  // a bring-up that fails ends the process; an interrupt cuts it short
  robot->InitRobot();
  if (!rclcpp::ok()) {  // interrupted during start-up
    rclcpp::shutdown();
    return 0;
  }
  RCLCPP_INFO(robot->get_logger(), "mec robot init success");
  executor.add_node(robot);
  executor.spin();
  rclcpp::shutdown();
  return 0;
}
