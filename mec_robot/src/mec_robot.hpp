// The mecanum base node "wheel": parameters, the command hand-over, the control cycle that
// turns velocity commands into four wheel speeds, and odometry from the wheel encoders.
#pragma once

#include <geometry_msgs/msg/twist.hpp>
#include <nav_msgs/msg/odometry.hpp>
#include <std_msgs/msg/u_int16.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "axlebus/driver_common.h"
#include "base_kit/axis_limiter.hpp"
#include "base_kit/realtime_buffer.hpp"
#include "base_kit/speed_enable.hpp"
#include "base_kit/start_checks.hpp"
#include "mec_robot/mec_odometry.hpp"
#include "mec_robot/mecanum_kinematics.hpp"
#include "rclcpp/rclcpp.hpp"
#include "w4d_chassis.hpp"

class MecRobot : public rclcpp::Node {
 public:
  // Reads and checks the parameters; throws BadParameter.
  MecRobot();

  // Creates the Kinco driver and the chassis and brings the drives up. False when a
  // termination request cut the bring-up short; a bring-up that fails ends the process.
  bool InitChassis();
  // Topics, timers and service once the chassis is ready.
  void InitRobot();

  bool ready() const { return ready_; }

 private:
  // The instruction-count benchmark (bench/mec_cycle_counts.cpp) runs the timer callbacks
  // itself, one cycle at a time.
  friend struct MecCycleAccess;

  struct Command {
    double vx = 0.0, vy = 0.0, wz = 0.0;
    rclcpp::Time stamp{0, 0, RCL_ROS_TIME};  // the node clock's type: now() is ROS time
  };

  void InitParameters();
  void CheckParameters() const;
  void CmdVelCallback(const geometry_msgs::msg::Twist& msg);
  void ControlCallback();
  bool InitOdometryCallback();
  void OdometryCallback();

  MecGeometry geometry_;
  AxisLimiter linear_limits_;  // only its maximum settings limit the planar vector
  AxisLimiter angular_limiter_;
  double init_theta_ = 0.0, init_x_ = 0.0, init_y_ = 0.0;
  std::string odom_frame_id_, base_frame_id_;
  bool enable_odom_tf_ = false, enable_odom_debug_ = false;
  float odom_publish_rate_ = 100.0f, control_frequency_ = 100.0f, cmd_vel_timeout_ = 0.5f;
  std::vector<double> pose_covariance_, twist_covariance_;
  std::string device_, driver_type_;
  std::uint16_t max_can_frame_buffer_size_ = 100;
  float report_period_ = 10.0f;                // ms
  std::uint16_t wheel_ids_[4] = {1, 1, 3, 3};  // LF, RF, LR, RR
  std::atomic<bool> speed_enable_{false};
  bool ready_ = false;

  RealtimeBuffer<Command> buffer_;    // subscription → control cycle
  PlanarVelocity linear_history_[2];  // previous and second-previous limited command
  double angular_history_[2] = {0.0, 0.0};
  rclcpp::Time last_control_time_;

  std::int32_t encoders_[4] = {0, 0, 0, 0};
  double wheel_rpm_[4] = {0, 0, 0, 0};
  std::unique_ptr<MecOdometry> odometry_;
  nav_msgs::msg::Odometry odom_msg_;

  std::shared_ptr<DriverCommon> driver_;
  std::shared_ptr<W4DChassis> chassis_;
  rclcpp::Subscription<geometry_msgs::msg::Twist>::SharedPtr cmd_vel_sub_;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr delivery_pub_;
  rclcpp::Publisher<nav_msgs::msg::Odometry>::SharedPtr odom_pub_;
  rclcpp::Publisher<std_msgs::msg::UInt16>::SharedPtr cache_pub_;
  SpeedEnableService::SharedPtr speed_enable_srv_;
  rclcpp::CallbackGroup::SharedPtr control_group_, odom_group_;
  rclcpp::TimerBase::SharedPtr control_timer_, odom_timer_;
};
