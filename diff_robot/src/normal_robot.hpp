// The differential base's node: parameters, command hand-over, limiters, watchdog,
// "speed_enable", odometry publication. The robot class deriving from it supplies the
// driver and the wheel-level operations. The members are defined in normal_robot.cpp, for
// the one robot class there is.
#pragma once

#include <geometry_msgs/msg/twist.hpp>
#include <nav_msgs/msg/odometry.hpp>
#include <std_msgs/msg/u_int16.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base_kit/axis_limiter.hpp"
#include "base_kit/realtime_buffer.hpp"
#include "base_kit/speed_enable.hpp"
#include "base_kit/start_checks.hpp"
#include "diff_robot/diff_odometry.hpp"
#include "rclcpp/rclcpp.hpp"

struct VelocityCommand {
  double linear = 0.0;
  double angular = 0.0;
  rclcpp::Time stamp{0, 0, RCL_ROS_TIME};  // the node clock's type: now() is ROS time
};

template <typename Derived>
class NormalRobot : public rclcpp::Node {
 public:
  ~NormalRobot() override = default;

 protected:
  NormalRobot();

  // Everything after the derived robot's bring-up: topics, timers, odometry start, service.
  void Start();
  void InitParameters();
  // Values that would divide by zero, give non-finite odometry, no timer period, or limits
  // that move the wheels on their own. Each refusal names its parameter.
  void CheckParameters() const;
  void PrepareOdometryMessage();
  void CmdVelCallback(const geometry_msgs::msg::Twist& msg);
  void ControlCallback();
  void InitOdometryCallback();
  void InitSpeedEnableCallback();
  void OdometryCallback();
  void FillOdometry();

  Derived* derivied_ptr;
  std::string driver_type;
  DiffGeometry geometry_;
  AxisLimiter linear_limiter_, angular_limiter_;
  DiffOdometry odometry_;
  double wheel_rpm_[2] = {0, 0};
  double init_theta_ = 0, init_x_ = 0, init_y_ = 0;
  std::string odom_frame_id_, base_frame_id_;
  bool enable_odom_tf_ = false, enable_odom_debug_ = false;
  float odom_publish_rate_ = 100, control_frequency_ = 100, cmd_vel_timeout_ = 0.5f;
  std::vector<double> pose_covariance_, twist_covariance_;
  std::atomic<bool> speed_enable_{false};
  RealtimeBuffer<VelocityCommand> buffer_;  // subscription → control cycle
  VelocityCommand history_[2];
  rclcpp::Time last_update_time_;
  nav_msgs::msg::Odometry odom_msg_;

  rclcpp::Subscription<geometry_msgs::msg::Twist>::SharedPtr cmd_vel_sub_;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr delivery_pub_;
  rclcpp::Publisher<nav_msgs::msg::Odometry>::SharedPtr odom_pub_;
  rclcpp::Publisher<std_msgs::msg::UInt16>::SharedPtr cache_pub_;
  rclcpp::TimerBase::SharedPtr control_timer_, odom_timer_;
  SpeedEnableService::SharedPtr speed_enable_srv_;

 private:
  static std::string Band(const AxisLimiter& l, int which);
};
