#include "mec_robot.hpp"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "axlebus/kinco_driver.h"
#include "base_kit/command_watchdog.hpp"
#include "base_kit/covariance.hpp"
#include "base_kit/limiter_parameters.hpp"
#include "mec_robot/wheel_layout.hpp"

namespace {

const char* Bool(bool value) { return value ? "true" : "false"; }

// Timer period of `hz`: 1000 / hz ms, kept to the nanosecond.
std::chrono::nanoseconds PeriodOf(float hz) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(1000.0 / hz));
}

}  // namespace

MecRobot::MecRobot() : rclcpp::Node("wheel") { InitParameters(); }

void MecRobot::InitParameters() {
  speed_enable_ = declare_parameter("speed_enable", false);
  geometry_.axle_separation = declare_parameter("axle_separation", 1.0);
  geometry_.wheel_radius = declare_parameter("wheel_radius", 1.0);
  geometry_.gear_ratio = declare_parameter("gear_ratio", 1.0);
  geometry_.wheel_separation = declare_parameter("wheel_separation", 1.0);
  const std::int64_t encoder_resolution = declare_parameter<std::int64_t>("encoder_resolution", 1024);
  if (encoder_resolution < 1 || encoder_resolution > 0x7FFFFFFF)
    throw BadParameter("encoder_resolution must be a positive count per motor turn, not " +
                       std::to_string(encoder_resolution));
  geometry_.encoder_resolution = static_cast<int>(encoder_resolution);

  // The linear jerk bound is an integer parameter. There is no angular jerk flag: angular
  // jerk limiting stays off.
  linear_limits_ = DeclareLimiter(*this, "linear", LimiterDefaults{0.5, 0.5, 5.0, true});
  angular_limiter_ = DeclareLimiter(*this, "angular", LimiterDefaults{1.0, 0.4, 10.0, false, false});

  init_theta_ = declare_parameter("init_theta", 0.0);
  init_x_ = declare_parameter("init_x", 0.0);
  init_y_ = declare_parameter("init_y", 0.0);
  odom_frame_id_ = declare_parameter("odom_frame_id", "none");
  base_frame_id_ = declare_parameter("base_frame_id", "none");
  enable_odom_tf_ = declare_parameter("enable_odom_tf", false);
  enable_odom_debug_ = declare_parameter("enable_odom_debug", false);
  odom_publish_rate_ = static_cast<float>(declare_parameter("odom_publish_rate", 100.0));
  control_frequency_ = static_cast<float>(declare_parameter("control_frequency", 100.0));
  cmd_vel_timeout_ = static_cast<float>(declare_parameter("cmd_vel_timeout", 0.5));
  pose_covariance_ = declare_parameter("pose_covariance_diagonal",
                                       std::vector<double>{0.001, 0.001, 1000000.0, 1000000.0, 1000000.0, 0.03});
  twist_covariance_ = declare_parameter("twist_covariance_diagonal",
                                        std::vector<double>{0.001, 0.001, 0.001, 1000000.0, 1000000.0, 0.03});
  device_ = declare_parameter("device", "can0");
  driver_type_ = declare_parameter("driver_type", "kinco");
  const std::int64_t buffer_size = declare_parameter<std::int64_t>("max_can_frame_buffer_size", 100);
  const char* const id_names[4] = {"left_front_wheel_id", "right_front_wheel_id", "left_rear_wheel_id",
                                   "right_rear_wheel_id"};
  const std::int64_t id_defaults[4] = {1, 1, 3, 3};
  std::int64_t ids[4];
  for (int i = 0; i < 4; ++i) ids[i] = declare_parameter<std::int64_t>(id_names[i], id_defaults[i]);

  const auto log = get_logger();
  RCLCPP_INFO(log, "speed_enable is %s", Bool(speed_enable_));
  RCLCPP_INFO(log,
              "axle_separation = %lf, wheel_radius = %lf, gear_ratio = %lf, wheel_separation = %lf, "
              "encoder_resolution = %d, driver_type = %s",
              geometry_.axle_separation, geometry_.wheel_radius, geometry_.gear_ratio, geometry_.wheel_separation,
              geometry_.encoder_resolution, driver_type_.c_str());
  const AxisLimiter& l = linear_limits_;
  RCLCPP_INFO(log,
              "lin_x: has_velocity_limits: %d, max_velocity: %lf, min_velocity: %lf, has_acceleration_limits: %d, "
              "max_acceleration: %lf, min_acceleration: %lf, has_jerk_limits: %d, max_jerk: %lf, min_jerk: %lf",
              l.has_velocity_limits, l.max_velocity, l.min_velocity, l.has_acceleration_limits, l.max_acceleration,
              l.min_acceleration, l.has_jerk_limits, l.max_jerk, l.min_jerk);
  const AxisLimiter& a = angular_limiter_;
  RCLCPP_INFO(log,
              "ang_z: has_velocity_limits: %d, max_velocity: %lf, min_velocity: %lf, has_acceleration_limits: %d, "
              "max_acceleration: %lf, min_acceleration: %lf, max_jerk: %lf, min_jerk: %lf",
              a.has_velocity_limits, a.max_velocity, a.min_velocity, a.has_acceleration_limits, a.max_acceleration,
              a.min_acceleration, a.max_jerk, a.min_jerk);
  RCLCPP_INFO(log, "init_theta = %f, init_x = %f, init_y = %f", init_theta_, init_x_, init_y_);
  RCLCPP_INFO(log, "odom frame id = %s, base frame id = %s", odom_frame_id_.c_str(), base_frame_id_.c_str());
  RCLCPP_INFO(log, "enable_odom_tf = %s, enable_odom_debug = %s", Bool(enable_odom_tf_), Bool(enable_odom_debug_));
  RCLCPP_INFO(log, "odometry rate = %f, control frequency = %f, cmd_vel_timeout = %fs", odom_publish_rate_,
              control_frequency_, cmd_vel_timeout_);
  RCLCPP_INFO(log, "Driver params: device: %s, driver_type: %s, max_can_frame_buffer_size: %d", device_.c_str(),
              driver_type_.c_str(), static_cast<int>(buffer_size));
  RCLCPP_INFO(
      log, "left_front_wheel_id: %d, \nright_front_wheel_id: %d, \nleft_rear_wheel_id: %d, \nright_rear_wheel_id: %d",
      static_cast<int>(ids[0]), static_cast<int>(ids[1]), static_cast<int>(ids[2]), static_cast<int>(ids[3]));
  if (odom_publish_rate_ == 0.0f) {
    RCLCPP_ERROR(log, "odom_publish_rate is 0");
  } else {
    report_period_ = 1000.0f / odom_publish_rate_;
    RCLCPP_INFO(log, "report_period: %f", report_period_);
  }

  for (int i = 0; i < 4; ++i) {
    Require(CheckNodeId(id_names[i], ids[i]));
    wheel_ids_[i] = static_cast<std::uint16_t>(ids[i]);
  }
  Require(CheckFrameBuffer(buffer_size));
  max_can_frame_buffer_size_ = static_cast<std::uint16_t>(buffer_size);
  CheckParameters();
  // The encoder collection polls at driver nodes × 2000 / report period per second.
  const WheelLayout layout = ClassifyWheels(wheel_ids_[0], wheel_ids_[1], wheel_ids_[2], wheel_ids_[3]);
  if (layout.valid && static_cast<std::uint16_t>(layout.driver_num * 2000 / std::trunc(report_period_)) == 0)
    throw BadParameter("odom_publish_rate gives a report period of " + std::to_string(std::trunc(report_period_)) +
                       " ms, too long for the encoder collection to poll at all");

  if (driver_type_ != "kinco")
    RCLCPP_WARN(log, "driver_type is \"%s\", but this base always drives Kinco drives", driver_type_.c_str());
  const std::uint16_t* w = wheel_ids_;
  if (layout.each_motor_num != 1)
    RCLCPP_WARN(log,
                "a Kinco drive runs one motor: with wheel ids %d, %d, %d, %d the base can neither move nor read its "
                "encoders; give the four wheels four different node ids (for example 1, 2, 3, 4)",
                w[0], w[1], w[2], w[3]);
  odometry_ = std::make_unique<MecOdometry>(geometry_, 1.0 / odom_publish_rate_);

  odom_msg_.header.frame_id = odom_frame_id_;
  odom_msg_.child_frame_id = base_frame_id_;
  FillCovariance(odom_msg_.pose.covariance, pose_covariance_);
  FillCovariance(odom_msg_.twist.covariance, twist_covariance_);
}

// Values that would divide by zero, give no timer period, saturate the set-points, or turn
// the limits into a drive of their own. Each refusal names its parameter.
void MecRobot::CheckParameters() const {
  Require(CheckPositive("wheel_radius", geometry_.wheel_radius));
  Require(CheckPositive("gear_ratio", geometry_.gear_ratio));
  Require(CheckPositive("wheel_separation", geometry_.wheel_separation));
  Require(CheckPositive("axle_separation", geometry_.axle_separation));
  // The report period goes to each Kinco drive as its event timer, written as one byte.
  Require(
      CheckRate("odom_publish_rate", odom_publish_rate_, 255, "the Kinco drive holds its report period in one byte"));
  Require(CheckRate("control_frequency", control_frequency_, 65535));
  Require(CheckTimeout("cmd_vel_timeout", cmd_vel_timeout_));
  Require(CheckDiagonal("pose_covariance_diagonal", pose_covariance_, false));
  Require(CheckDiagonal("twist_covariance_diagonal", twist_covariance_, false));
  // The planar limits are vector lengths: a negative one would reverse the command. Their
  // minimum settings are logged only, but must be numbers all the same.
  const AxisLimiter& l = linear_limits_;
  const std::pair<const char*, double> linear[] = {{"linear.max_velocity", l.max_velocity},
                                                   {"linear.min_velocity", l.min_velocity},
                                                   {"linear.max_acceleration", l.max_acceleration},
                                                   {"linear.min_acceleration", l.min_acceleration},
                                                   {"linear.max_jerk", l.max_jerk},
                                                   {"linear.min_jerk", l.min_jerk}};
  for (const auto& [name, value] : linear)
    if (!std::isfinite(value)) throw BadParameter(std::string(name) + " must be a finite number");
  auto length = [](bool on, const char* what, double v) {
    if (on && !(v >= 0)) throw BadParameter(std::string(what) + " must not be negative");
  };
  length(l.has_velocity_limits, "linear.max_velocity", l.max_velocity);
  length(l.has_acceleration_limits, "linear.max_acceleration", l.max_acceleration);
  length(l.has_jerk_limits, "linear.max_jerk", l.max_jerk);
  Require(CheckLimits(angular_limiter_, "angular"));
  // What the Kinco driver can put in its 32-bit set-point: rpm × resolution × 512 / 1875.
  const std::uint64_t factor = static_cast<std::uint64_t>(geometry_.encoder_resolution) * 512 / 1875;
  Require(CheckMecGeometry(geometry_, factor == 0 ? 2147483647.0 : 2147483647.0 / static_cast<double>(factor)));
}

bool MecRobot::InitChassis() {
  driver_ = std::make_shared<KincoDriver>(device_.c_str(), static_cast<unsigned long>(geometry_.encoder_resolution));
  chassis_ = std::make_shared<W4DChassis>(driver_, wheel_ids_[0], wheel_ids_[1], wheel_ids_[2], wheel_ids_[3],
                                          max_can_frame_buffer_size_, std::trunc(report_period_));
  return chassis_->InitMotor();
}

void MecRobot::InitRobot() {
  if (!chassis_ || !chassis_->ready()) {
    RCLCPP_ERROR(get_logger(), "chassis is nullptr or chassis is not ready");
    ready_ = false;
    return;
  }
  cmd_vel_sub_ = create_subscription<geometry_msgs::msg::Twist>(
      "cmd_vel", rclcpp::QoS(rclcpp::KeepLast(10)),
      [this](geometry_msgs::msg::Twist::ConstSharedPtr msg) { CmdVelCallback(*msg); });
  delivery_pub_ = create_publisher<geometry_msgs::msg::Twist>(std::string(get_name()) + "/delivery_speed",
                                                              rclcpp::QoS(rclcpp::KeepLast(10)));
  last_control_time_ = now();
  control_group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  control_timer_ = create_wall_timer(
      PeriodOf(control_frequency_), [this] { ControlCallback(); }, control_group_);
  if (!InitOdometryCallback()) {
    ready_ = false;  // shut down while waiting for the first encoder reading
    return;
  }
  speed_enable_srv_ =
      CreateSpeedEnableService(*this, speed_enable_, [this](const std_srvs::srv::SetBool::Response& response) {
        RCLCPP_INFO(get_logger(), "request: %s", response.message.c_str());
      });
  ready_ = true;
}

void MecRobot::CmdVelCallback(const geometry_msgs::msg::Twist& msg) {
  if (!std::isfinite(msg.linear.x) || !std::isfinite(msg.linear.y) || !std::isfinite(msg.angular.z)) {
    RCLCPP_ERROR(get_logger(), "Received NaN in velocity command. Ignoring.");
    return;
  }
  buffer_.Write(Command{msg.linear.x, msg.linear.y, msg.angular.z, now()});
}

void MecRobot::ControlCallback() {
  RCLCPP_DEBUG(get_logger(), "This function is called");
  Command command = buffer_.Read();
  const rclcpp::Time time_now = now();
  const double age = (time_now - command.stamp).seconds();
  if (!CommandMayMove(age, cmd_vel_timeout_, speed_enable_)) {
    command.vx = command.vy = command.wz = 0.0;
    RCLCPP_DEBUG(get_logger(), "cmd_vel has timeout, dt = %fms", age * 1000);
  }
  const double dt = std::fabs((time_now - last_control_time_).seconds());
  last_control_time_ = time_now;

  PlanarVelocity v{command.vx, command.vy};
  LimitPlanarVelocity(linear_limits_, v, linear_history_[0], linear_history_[1], dt);
  double wz = command.wz;
  angular_limiter_.Limit(wz, angular_history_[0], angular_history_[1], dt);
  linear_history_[1] = linear_history_[0];
  linear_history_[0] = v;
  angular_history_[1] = angular_history_[0];
  angular_history_[0] = wz;

  geometry_msgs::msg::Twist delivered;
  delivered.linear.x = v.x;
  delivered.linear.y = v.y;
  delivered.angular.z = wz;
  delivery_pub_->publish(delivered);

  const WheelValues rpm = MecanumWheelRpm(geometry_, v.x, v.y, wz);
  RCLCPP_DEBUG(get_logger(), "rpm_left_rear = %f, rpm_left_front = %f, rpm_right_rear = %f, rpm_right_front = %f",
               rpm.lr, rpm.lf, rpm.rr, rpm.rf);
  RCLCPP_DEBUG(get_logger(), "Update speed");
  chassis_->retry_set_speed(rpm.lf, rpm.rf, rpm.lr, rpm.rr);
}

bool MecRobot::InitOdometryCallback() {
  while (!chassis_->ReadRealtimeEncoder(encoders_[0], encoders_[1], encoders_[2], encoders_[3], wheel_rpm_[0],
                                        wheel_rpm_[1], wheel_rpm_[2], wheel_rpm_[3])) {
    if (!rclcpp::ok()) return false;
    RCLCPP_ERROR(get_logger(), "InitOdom ReadRealtimeEncoder failed!");
    if (!rclcpp::sleep_for(std::chrono::milliseconds(200))) return false;
  }
  odometry_->Start(encoders_, init_theta_, init_x_, init_y_);
  RCLCPP_INFO(get_logger(), "Read initial value for encoder_value_zero");
  const std::string name = get_name();
  if (enable_odom_debug_)
    cache_pub_ = create_publisher<std_msgs::msg::UInt16>(name + "/odom_cache_size", rclcpp::QoS(rclcpp::KeepLast(10)));
  odom_group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  odom_pub_ = create_publisher<nav_msgs::msg::Odometry>(name + "/odom", rclcpp::QoS(rclcpp::KeepLast(10)));
  odom_timer_ = create_wall_timer(
      PeriodOf(odom_publish_rate_), [this] { OdometryCallback(); }, odom_group_);
  return true;
}

void MecRobot::OdometryCallback() {
  const auto limit = max_can_frame_buffer_size_;
  unsigned short backlog = driver_->GetReadQueueSize();
  for (;;) {
    if (!chassis_->ReadRealtimeEncoder(encoders_[0], encoders_[1], encoders_[2], encoders_[3], wheel_rpm_[0],
                                       wheel_rpm_[1], wheel_rpm_[2], wheel_rpm_[3])) {
      RCLCPP_ERROR(get_logger(), "ReadRealtimeEncoder failed");
    } else {
      const MecOdometry::Step step = odometry_->Update(encoders_);
      if (step == MecOdometry::Step::kTooFast) {
        const std::int32_t* d = odometry_->delta();
        RCLCPP_ERROR(get_logger(),
                     "velocity is too large. lin_x = %f, lin_y = %f \nencoder_delta left = %d, right_front = %d, "
                     "left_rear = %d, right_rear = %d \nencoder_raw left = %d, right_front = %d, left_rear = %d, "
                     "right_rear = %d ",
                     odometry_->vx(), odometry_->vy(), d[0], d[1], d[2], d[3], encoders_[0], encoders_[1], encoders_[2],
                     encoders_[3]);
      } else {
        const double theta = odometry_->theta();
        odom_msg_.header.stamp = now();
        odom_msg_.pose.pose.position.x = odometry_->x();
        odom_msg_.pose.pose.position.y = odometry_->y();
        odom_msg_.pose.pose.position.z = 0;
        odom_msg_.pose.pose.orientation.x = 0;
        odom_msg_.pose.pose.orientation.y = 0;
        odom_msg_.pose.pose.orientation.z = std::sin(theta / 2);
        odom_msg_.pose.pose.orientation.w = std::cos(theta / 2);
        odom_msg_.twist.twist.linear.x = odometry_->vx();
        odom_msg_.twist.twist.linear.y = odometry_->vy();
        odom_msg_.twist.twist.linear.z = 0;
        odom_msg_.twist.twist.angular.x = 0;
        odom_msg_.twist.twist.angular.y = 0;
        odom_msg_.twist.twist.angular.z = odometry_->wz();
        odom_pub_->publish(odom_msg_);
      }
      backlog = driver_->GetReadQueueSize();
      if (backlog > limit)
        RCLCPP_DEBUG(get_logger(), "realtime frame buffer is %d, and max_can_frame_buffer_size is %d", backlog, limit);
    }
    if (backlog < limit || !rclcpp::ok()) return;
  }
}
