// The differential base's node: parameters, command hand-over, limiters, watchdog,
// "speed_enable", odometry publication. The robot class deriving from it supplies the
// driver and the wheel-level operations.
#pragma once

#include <geometry_msgs/msg/twist.hpp>
#include <nav_msgs/msg/odometry.hpp>
#include <std_msgs/msg/u_int16.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diff_robot/axis_limiter.hpp"
#include "diff_robot/diff_odometry.hpp"
#include "diff_robot/realtime_buffer.hpp"
#include "diff_robot/start_checks.hpp"
#include "rclcpp/rclcpp.hpp"

struct VelocityCommand {
  double linear = 0.0;
  double angular = 0.0;
  rclcpp::Time stamp{0, 0, RCL_ROS_TIME};  // the node clock's type: now() is ROS time
};

// A start-up parameter that cannot work (zero radius, no timer period, ...).
struct BadParameter : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename Derived>
class NormalRobot : public rclcpp::Node {
 public:
  virtual ~NormalRobot() = default;

 protected:
  NormalRobot() : rclcpp::Node("diff_robot"), derivied_ptr(static_cast<Derived*>(this)) { InitParameters(); }

  // Everything after the derived robot's bring-up: topics, timers, odometry start, service.
  void Start() {
    cmd_vel_sub_ = create_subscription<geometry_msgs::msg::Twist>(
        "cmd_vel", rclcpp::QoS(rclcpp::KeepLast(10)),
        [this](geometry_msgs::msg::Twist::ConstSharedPtr msg) { CmdVelCallback(*msg); });
    delivery_pub_ = create_publisher<geometry_msgs::msg::Twist>("delivery_speed", rclcpp::QoS(rclcpp::KeepLast(10)));
    last_update_time_ = now();
    history_[0] = history_[1] = VelocityCommand{0.0, 0.0, last_update_time_};
    buffer_.Write(VelocityCommand{0.0, 0.0, last_update_time_});
    control_timer_ = create_wall_timer(std::chrono::milliseconds(static_cast<int>(1000 / control_frequency_)),
                                       [this] { ControlCallback(); });
    InitOdometryCallback();
    InitSpeedEnableCallback();
  }

  void InitParameters() {
    speed_enable_ = declare_parameter("speed_enable", false);
    RCLCPP_INFO(get_logger(), "speed_enable is %s", speed_enable_ ? "true" : "false");
    const double left_multiplier = declare_parameter("left_wheel_radius_multiplier", 1.0);
    const double right_multiplier = declare_parameter("right_wheel_radius_multiplier", 1.0);
    const double separation_multiplier = declare_parameter("wheel_separation_multiplier", 1.0);
    const double wheel_radius = declare_parameter("wheel_radius", 1.0);
    const double wheel_separation = declare_parameter("wheel_separation", 1.0);
    geometry_.gear_ratio = declare_parameter("gear_ratio", 1.0);
    driver_type = declare_parameter("driver_type", "zhongling");
    geometry_.radius_l = wheel_radius * left_multiplier;
    geometry_.radius_r = wheel_radius * right_multiplier;
    geometry_.separation = wheel_separation * separation_multiplier;
    RCLCPP_INFO(get_logger(), "radius_l = %lfm, radius_r = %lfm, separation = %lfm, gear_ratio = %lf, driver_type = %s",
                geometry_.radius_l, geometry_.radius_r, geometry_.separation, geometry_.gear_ratio, driver_type.c_str());
    DeclareLimiter("linear.x", linear_limiter_, 0.5, 0.5, true, 5.0);
    DeclareLimiter("angular.z", angular_limiter_, 1.0, 0.4, false, 10.0);
    RCLCPP_INFO(get_logger(), "linear--> velocity: %s, acceleration: %s, jerk: %s", Band(linear_limiter_, 0).c_str(),
                Band(linear_limiter_, 1).c_str(), Band(linear_limiter_, 2).c_str());
    RCLCPP_INFO(get_logger(), "angular--> velocity: %s, acceleration: %s, jerk: %s", Band(angular_limiter_, 0).c_str(),
                Band(angular_limiter_, 1).c_str(), Band(angular_limiter_, 2).c_str());
    init_theta_ = declare_parameter("init_theta", 0.0);
    init_x_ = declare_parameter("init_x", 0.0);
    init_y_ = declare_parameter("init_y", 0.0);
    RCLCPP_INFO(get_logger(), "init_theta = %f, init_x = %f, init_y = %f", init_theta_, init_x_, init_y_);
    odom_frame_id_ = declare_parameter("odom_frame_id", "none");
    base_frame_id_ = declare_parameter("base_frame_id", "none");
    RCLCPP_INFO(get_logger(), "odom frame id = %s, base frame id = %s", odom_frame_id_.c_str(), base_frame_id_.c_str());
    enable_odom_tf_ = declare_parameter("enable_odom_tf", false);
    enable_odom_debug_ = declare_parameter("enable_odom_debug", false);
    RCLCPP_INFO(get_logger(), "enable_odom_tf = %s, enable_odom_debug = %s", enable_odom_tf_ ? "true" : "false",
                enable_odom_debug_ ? "true" : "false");
    odom_publish_rate_ = static_cast<float>(declare_parameter("odom_publish_rate", 100.0));
    control_frequency_ = static_cast<float>(declare_parameter("control_frequency", 100.0));
    cmd_vel_timeout_ = static_cast<float>(declare_parameter("cmd_vel_timeout", 0.5));
    RCLCPP_INFO(get_logger(), "odometry rate = %f, control frequency = %f, cmd_vel_timeout = %fs", odom_publish_rate_,
                control_frequency_, cmd_vel_timeout_);
    pose_covariance_ = declare_parameter("pose_covariance_diagonal",
                                         std::vector<double>{0.001, 0.001, 1000000.0, 1000000.0, 1000000.0, 0.03});
    twist_covariance_ = declare_parameter("twist_covariance_diagonal",
                                          std::vector<double>{0.001, 0.001, 0.001, 1000000.0, 1000000.0, 0.03});
    CheckParameters();
    odometry_ = DiffOdometry(geometry_);
    PrepareOdometryMessage();
  }

  // Values that would divide by zero, give non-finite odometry, no timer period, or limits
  // that move the wheels on their own. Each refusal names its parameter.
  void CheckParameters() const {
    auto positive = [](const char* what, double v) {
      if (!(v > 0) || !std::isfinite(v)) throw BadParameter(std::string(what) + " must be a positive number");
    };
    positive("wheel radius (wheel_radius × left_wheel_radius_multiplier)", geometry_.radius_l);
    positive("wheel radius (wheel_radius × right_wheel_radius_multiplier)", geometry_.radius_r);
    positive("wheel separation (wheel_separation × wheel_separation_multiplier)", geometry_.separation);
    positive("gear_ratio", geometry_.gear_ratio);
    auto fail = [](const std::string& why) {
      if (!why.empty()) throw BadParameter(why);
    };
    fail(CheckRate("odom_publish_rate", odom_publish_rate_, 65535));
    fail(CheckRate("control_frequency", control_frequency_, 65535));
    if (!(cmd_vel_timeout_ >= 0) || !std::isfinite(cmd_vel_timeout_))
      throw BadParameter("cmd_vel_timeout must be a number of seconds, 0 or more");
    if (pose_covariance_.size() < 6) throw BadParameter("pose_covariance_diagonal needs six values");
    if (twist_covariance_.size() < 6) throw BadParameter("twist_covariance_diagonal needs six values");
    fail(CheckLimits(linear_limiter_, "linear.x"));
    fail(CheckLimits(angular_limiter_, "angular.z"));
  }

  void PrepareOdometryMessage() {
    odom_msg_.header.frame_id = odom_frame_id_;
    odom_msg_.child_frame_id = base_frame_id_;
    odom_msg_.pose.pose.position.z = 0;
    odom_msg_.pose.pose.orientation.w = 1;
    for (int i = 0; i < 36; ++i) odom_msg_.pose.covariance[i] = odom_msg_.twist.covariance[i] = 0;
    for (int i = 0; i < 6; ++i) {
      odom_msg_.pose.covariance[i * 7] = pose_covariance_[i];
      odom_msg_.twist.covariance[i * 7] = twist_covariance_[i];
    }
  }

  void CmdVelCallback(const geometry_msgs::msg::Twist& msg) {
    if (!std::isfinite(msg.angular.z) || !std::isfinite(msg.linear.x)) {
      RCLCPP_ERROR(get_logger(), "Received NaN in velocity command. Ignoring.");
      return;
    }
    buffer_.Write(VelocityCommand{msg.linear.x, msg.angular.z, now()});
  }

  void ControlCallback() {
    RCLCPP_DEBUG(get_logger(), "This function is called");
    VelocityCommand command = buffer_.Read();
    const rclcpp::Time time_now = now();
    if ((time_now - command.stamp).seconds() > cmd_vel_timeout_ || !speed_enable_) command.linear = command.angular = 0;
    const double dt = std::fabs((time_now - last_update_time_).seconds());
    last_update_time_ = time_now;
    linear_limiter_.Limit(command.linear, history_[0].linear, history_[1].linear, dt);
    angular_limiter_.Limit(command.angular, history_[0].angular, history_[1].angular, dt);
    history_[1] = history_[0];
    history_[0] = command;
    geometry_msgs::msg::Twist delivered;
    delivered.linear.x = command.linear;
    delivered.angular.z = command.angular;
    delivery_pub_->publish(delivered);
    if (derivied_ptr == nullptr) {
      RCLCPP_ERROR(get_logger(), "derivied_ptr is nullptr");
      std::exit(1);
    }
    RCLCPP_DEBUG(get_logger(), "Updated wheel velocities");
    derivied_ptr->DeliverySpeed(command.linear, command.angular);
  }

  void InitOdometryCallback() {
    if (derivied_ptr == nullptr) {
      RCLCPP_ERROR(get_logger(), "NormalRobot::InitOdometryCallback --> derivied_ptr is nullptr");
      std::exit(1);
    }
    std::int32_t zero_left = 0, zero_right = 0;
    // Each read is bounded; a drive that stays silent is named once by the robot.
    while (!derivied_ptr->ReadWheelFeedback(zero_left, zero_right, wheel_rpm_[0], wheel_rpm_[1]))
      if (!rclcpp::ok()) return;
    RCLCPP_INFO(get_logger(), "Read initial value for encoder_value_zero");
    odometry_.Start(zero_left, zero_right, derivied_ptr->driver->GetNumberOfPulsesPerRevolution(), init_theta_, init_x_,
                    init_y_);
    if (enable_odom_debug_)
      cache_pub_ = create_publisher<std_msgs::msg::UInt16>("odom_cache_size", rclcpp::QoS(rclcpp::KeepLast(10)));
    odom_pub_ = create_publisher<nav_msgs::msg::Odometry>("odom", rclcpp::QoS(rclcpp::KeepLast(10)));
    odom_timer_ = create_wall_timer(std::chrono::milliseconds(static_cast<int>(1000 / odom_publish_rate_)),
                                    [this] { OdometryCallback(); });
  }

  void InitSpeedEnableCallback() {
    if (derivied_ptr == nullptr) {
      RCLCPP_ERROR(get_logger(), "NormalRobot::InitSpeedEnableCallback --> derivied_ptr is nullptr");
      std::exit(1);
    }
    speed_enable_srv_ = create_service<std_srvs::srv::SetBool>(
        "speed_enable", [this](const std::shared_ptr<std_srvs::srv::SetBool::Request> request,
                               std::shared_ptr<std_srvs::srv::SetBool::Response> response) {
          speed_enable_ = request->data;
          response->success = true;
          response->message = std::string("Incoming request data is ") + (speed_enable_ ? "true" : "false");
          RCLCPP_INFO(get_logger(), "request: %s", speed_enable_ ? "true" : "false");
        });
  }

  void OdometryCallback() {
    const unsigned short queued = derivied_ptr->driver->GetReadQueueSize();
    if (enable_odom_debug_) {
      std_msgs::msg::UInt16 size;
      size.data = queued;
      cache_pub_->publish(size);
    }
    const auto limit = derivied_ptr->max_can_frame_buffer_size;
    do {
      std::int32_t left = 0, right = 0;
      // False when a wheel did not report within its bounded wait, or when shutting down:
      // no step this period, and the executor goes on with commands and the service.
      if (!derivied_ptr->ReadWheelFeedback(left, right, wheel_rpm_[0], wheel_rpm_[1])) return;
      if (!odometry_.Update(left, right, wheel_rpm_[0], wheel_rpm_[1])) {
        RCLCPP_ERROR(get_logger(), "odometry step gave no finite pose (counts %d, %d); not published", left, right);
        return;
      }
      FillOdometry();
      odom_pub_->publish(odom_msg_);
      const unsigned short n = derivied_ptr->driver->GetReadQueueSize();
      if (n > limit)
        RCLCPP_DEBUG(get_logger(), "realtime frame buffer is %d, and max_can_frame_buffer_size is %d", n, limit);
      if (n < limit) break;
    } while (rclcpp::ok());
  }

  void FillOdometry() {
    const double heading = odometry_.heading();
    odom_msg_.pose.pose.orientation.x = 0;
    odom_msg_.pose.pose.orientation.y = 0;
    odom_msg_.pose.pose.orientation.z = std::sin(heading / 2);
    odom_msg_.pose.pose.orientation.w = std::cos(heading / 2);
    odom_msg_.header.stamp = now();
    odom_msg_.pose.pose.position.x = odometry_.x();
    odom_msg_.pose.pose.position.y = odometry_.y();
    odom_msg_.twist.twist.angular.z = odometry_.angular();
    odom_msg_.twist.twist.linear.x = odometry_.linear();
  }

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
  bool speed_enable_ = false;
  RealtimeBuffer<VelocityCommand> buffer_;  // subscription → control cycle
  VelocityCommand history_[2];
  rclcpp::Time last_update_time_;
  nav_msgs::msg::Odometry odom_msg_;

  rclcpp::Subscription<geometry_msgs::msg::Twist>::SharedPtr cmd_vel_sub_;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr delivery_pub_;
  rclcpp::Publisher<nav_msgs::msg::Odometry>::SharedPtr odom_pub_;
  rclcpp::Publisher<std_msgs::msg::UInt16>::SharedPtr cache_pub_;
  rclcpp::TimerBase::SharedPtr control_timer_, odom_timer_;
  rclcpp::Service<std_srvs::srv::SetBool>::SharedPtr speed_enable_srv_;

 private:
  void DeclareLimiter(const std::string& axis, AxisLimiter& limiter, double max_velocity, double max_acceleration,
                      bool integer_jerk, double max_jerk) {
    limiter.has_velocity_limits = declare_parameter(axis + ".has_velocity_limits", false);
    limiter.has_acceleration_limits = declare_parameter(axis + ".has_acceleration_limits", false);
    limiter.has_jerk_limits = declare_parameter(axis + ".has_jerk_limits", false);
    limiter.max_velocity = declare_parameter(axis + ".max_velocity", max_velocity);
    limiter.min_velocity = declare_parameter(axis + ".min_velocity", -limiter.max_velocity);
    limiter.max_acceleration = declare_parameter(axis + ".max_acceleration", max_acceleration);
    limiter.min_acceleration = declare_parameter(axis + ".min_acceleration", -limiter.max_acceleration);
    // The linear jerk bound is an integer parameter; every other bound is a double.
    limiter.max_jerk = integer_jerk ? static_cast<double>(declare_parameter(axis + ".max_jerk", static_cast<int>(max_jerk)))
                                    : declare_parameter(axis + ".max_jerk", max_jerk);
    limiter.min_jerk = declare_parameter(axis + ".min_jerk", -limiter.max_jerk);
  }

  static std::string Band(const AxisLimiter& l, int which) {
    const bool on = which == 0 ? l.has_velocity_limits : which == 1 ? l.has_acceleration_limits : l.has_jerk_limits;
    if (!on) return "none";
    const double lo = which == 0 ? l.min_velocity : which == 1 ? l.min_acceleration : l.min_jerk;
    const double hi = which == 0 ? l.max_velocity : which == 1 ? l.max_acceleration : l.max_jerk;
    char text[96];
    std::snprintf(text, sizeof(text), "%f~%f", lo, hi);
    return text;
  }
};
