#include "normal_robot.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base_kit/command_watchdog.hpp"
#include "base_kit/covariance.hpp"
#include "base_kit/limiter_parameters.hpp"
#include "diff_robot.hpp"

template <typename Derived>
NormalRobot<Derived>::NormalRobot() : rclcpp::Node("diff_robot"), derivied_ptr(static_cast<Derived*>(this)) {
  InitParameters();
}

template <typename Derived>
void NormalRobot<Derived>::Start() {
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

template <typename Derived>
void NormalRobot<Derived>::InitParameters() {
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
  // The linear jerk bound is an integer parameter; every other bound is a double.
  linear_limiter_ = DeclareLimiter(*this, "linear.x", LimiterDefaults{0.5, 0.5, 5.0, true});
  angular_limiter_ = DeclareLimiter(*this, "angular.z", LimiterDefaults{1.0, 0.4, 10.0, false});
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

template <typename Derived>
void NormalRobot<Derived>::CheckParameters() const {
  Require(CheckPositive("wheel radius (wheel_radius × left_wheel_radius_multiplier)", geometry_.radius_l));
  Require(CheckPositive("wheel radius (wheel_radius × right_wheel_radius_multiplier)", geometry_.radius_r));
  Require(CheckPositive("wheel separation (wheel_separation × wheel_separation_multiplier)", geometry_.separation));
  Require(CheckPositive("gear_ratio", geometry_.gear_ratio));
  Require(CheckRate("odom_publish_rate", odom_publish_rate_, 65535));
  Require(CheckRate("control_frequency", control_frequency_, 65535));
  Require(CheckTimeout("cmd_vel_timeout", cmd_vel_timeout_));
  // The odometry message takes the first six values of each diagonal.
  Require(CheckDiagonal("pose_covariance_diagonal", pose_covariance_, true));
  Require(CheckDiagonal("twist_covariance_diagonal", twist_covariance_, true));
  Require(CheckLimits(linear_limiter_, "linear.x"));
  Require(CheckLimits(angular_limiter_, "angular.z"));
}

template <typename Derived>
void NormalRobot<Derived>::PrepareOdometryMessage() {
  odom_msg_.header.frame_id = odom_frame_id_;
  odom_msg_.child_frame_id = base_frame_id_;
  odom_msg_.pose.pose.position.z = 0;
  odom_msg_.pose.pose.orientation.w = 1;
  FillCovariance(odom_msg_.pose.covariance, pose_covariance_);
  FillCovariance(odom_msg_.twist.covariance, twist_covariance_);
}

template <typename Derived>
void NormalRobot<Derived>::CmdVelCallback(const geometry_msgs::msg::Twist& msg) {
  if (!std::isfinite(msg.angular.z) || !std::isfinite(msg.linear.x)) {
    RCLCPP_ERROR(get_logger(), "Received NaN in velocity command. Ignoring.");
    return;
  }
  buffer_.Write(VelocityCommand{msg.linear.x, msg.angular.z, now()});
}

template <typename Derived>
void NormalRobot<Derived>::ControlCallback() {
  RCLCPP_DEBUG(get_logger(), "This function is called");
  VelocityCommand command = buffer_.Read();
  const rclcpp::Time time_now = now();
  if (!CommandMayMove((time_now - command.stamp).seconds(), cmd_vel_timeout_, speed_enable_))
    command.linear = command.angular = 0;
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

template <typename Derived>
void NormalRobot<Derived>::InitOdometryCallback() {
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

template <typename Derived>
void NormalRobot<Derived>::InitSpeedEnableCallback() {
  if (derivied_ptr == nullptr) {
    RCLCPP_ERROR(get_logger(), "NormalRobot::InitSpeedEnableCallback --> derivied_ptr is nullptr");
    std::exit(1);
  }
  speed_enable_srv_ = CreateSpeedEnableService(*this, speed_enable_, [this](const std_srvs::srv::SetBool::Response&) {
    RCLCPP_INFO(get_logger(), "request: %s", speed_enable_ ? "true" : "false");
  });
}

template <typename Derived>
void NormalRobot<Derived>::OdometryCallback() {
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

template <typename Derived>
void NormalRobot<Derived>::FillOdometry() {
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

template <typename Derived>
std::string NormalRobot<Derived>::Band(const AxisLimiter& l, int which) {
  const bool on = which == 0 ? l.has_velocity_limits : which == 1 ? l.has_acceleration_limits : l.has_jerk_limits;
  if (!on) return "none";
  const double lo = which == 0 ? l.min_velocity : which == 1 ? l.min_acceleration : l.min_jerk;
  const double hi = which == 0 ? l.max_velocity : which == 1 ? l.max_acceleration : l.max_jerk;
  char text[96];
  std::snprintf(text, sizeof(text), "%f~%f", lo, hi);
  return text;
}

// The one robot of the differential base.
template class NormalRobot<DiffRobot>;
