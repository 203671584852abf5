// mec_base: the mecanum base node "wheel" on four Kinco drives.
#include <cstdio>
#include <exception>
#include <memory>

#include "base_kit/start_checks.hpp"
#include "mec_robot.hpp"

int main(int argc, char** argv) {
  try {
    rclcpp::init(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mec_base: %s\n", OneLine(e.what()).c_str());
    return 1;
  }
  rclcpp::executors::MultiThreadedExecutor executor;
  std::shared_ptr<MecRobot> robot;
  try {
    robot = std::make_shared<MecRobot>();
  } catch (const std::exception& e) {
    // A refused parameter (the node's checks, or the parameter layer's own type error): one
    // line and status 1, before anything reached the drives.
    RCLCPP_FATAL(rclcpp::get_logger("wheel"), "%s", OneLine(e.what()).c_str());
    rclcpp::shutdown();
    return 1;
  }
  // A bring-up that fails ends the process; an interrupt or termination request cuts it short.
  if (!robot->InitChassis()) {
    RCLCPP_INFO(robot->get_logger(), "bring-up interrupted; ending without starting the base");
    rclcpp::shutdown();
    return 0;
  }
  robot->InitRobot();
  if (!rclcpp::ok()) {  // interrupted while waiting for the first encoder reading
    rclcpp::shutdown();
    return 0;
  }
  RCLCPP_INFO(robot->get_logger(), "mec robot init success");
  executor.add_node(robot);
  executor.spin();
  rclcpp::shutdown();
  return 0;
}
