#include "diff_robot.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "axlebus/amps_driver.h"
#include "axlebus/hls_driver.h"
#include "axlebus/tt_driver.h"
#include "axlebus/zl_driver.h"

namespace {

constexpr unsigned char kNoNode = 0xFF;  // no drive has this node id

}  // namespace

DiffRobot::DiffRobot() {
  InitParameters();
  const auto period_ms = static_cast<std::uint16_t>(1000.0f / odom_publish_rate_);
  ready = InitMotor(device, period_ms);
  if (ready) Start();
}

void DiffRobot::InitParameters() {
  device = declare_parameter("device", "can0");
  RCLCPP_INFO(get_logger(), "can_dev_name is set to %s", device.c_str());
  left_wheel_id = static_cast<std::uint16_t>(declare_parameter("left_wheel_id", 1));
  right_wheel_id = static_cast<std::uint16_t>(declare_parameter("right_wheel_id", 2));
  same_node = left_wheel_id == right_wheel_id;
  if (same_node) RCLCPP_INFO(get_logger(), "nodes are the same: %d", left_wheel_id);
  else RCLCPP_INFO(get_logger(), "nodes are different, left: %d, right: %d", left_wheel_id, right_wheel_id);
  max_can_frame_buffer_size = declare_parameter("max_can_frame_buffer_size", 10);
  RCLCPP_INFO(get_logger(), "can buffer size is %d", max_can_frame_buffer_size);
}

bool DiffRobot::InitMotor(const std::string& dev, std::uint16_t period_ms) {
  RCLCPP_INFO(get_logger(), "Setup %s driver", driver_type.c_str());
  const auto left = static_cast<unsigned char>(left_wheel_id);
  const auto right = static_cast<unsigned char>(right_wheel_id);
  if (driver_type == "tiantai") {
    driver = std::make_shared<TtDriver>(dev.c_str());
  } else if (driver_type == "zhongling") {
    driver = std::make_shared<ZlDriver>(dev.c_str());
  } else if (driver_type == "amps") {
    driver = std::make_shared<AMPSDriver>(dev.c_str());
    driver->Init(left, right, period_ms);
    driver->set_is_initialized(true);
    return rclcpp::ok();
  } else if (driver_type == "helishi") {
    driver = std::make_shared<HlsDriver>(dev.c_str());
    driver->Init(left, right, period_ms);
    driver->set_is_initialized(true);
  } else {
    throw BadParameter("unknown driver_type \"" + driver_type +
                       "\": expected zhongling, tiantai, helishi or amps");
  }
  driver->set_is_initialized(false);
  if (driver->ActiveNode(left)) RCLCPP_INFO(get_logger(), "actvice node%d", left);
  rclcpp::sleep_for(std::chrono::milliseconds(10));
  if (driver->ActiveNode(right)) RCLCPP_INFO(get_logger(), "actvice node%d", right);
  driver->ClearCanFilterRules();
  driver->AddHeartbeatId(0x700u + left);
  driver->AddHeartbeatId(0x700u + right);

  if (driver->CheckStatus(left) && driver->CheckStatus(right) && driver->GetTpdo0Period(left) == period_ms &&
      driver->GetTpdo0Period(right) == period_ms) {
    RCLCPP_INFO(get_logger(), "All the motors are ready.");
    Finish();
    return rclcpp::ok();
  }
  driver->ResetNode(left);
  rclcpp::sleep_for(std::chrono::milliseconds(10));
  driver->ResetNode(right);
  if (!rclcpp::sleep_for(std::chrono::seconds(3))) return false;
  if (driver->EnableSpeedModeAndPdoMode(left, period_ms) == 0)
    RCLCPP_INFO(get_logger(), "left motor enable speed and PDO mode");
  if (driver->EnableSpeedModeAndPdoMode(right, period_ms) == 0)
    RCLCPP_INFO(get_logger(), "right motor enable speed and PDO mode");
  for (int i = 0; i < 10; ++i) driver->StartAllNode();
  if (driver->SaveAllParams(left)) RCLCPP_INFO(get_logger(), "left motor parameters are saved");
  else RCLCPP_INFO(get_logger(), "failed to save left motor parameters");
  if (driver->SaveAllParams(right)) RCLCPP_INFO(get_logger(), "right motor parameters are saved");
  else RCLCPP_INFO(get_logger(), "failed to save right motor parameters");
  for (int i = 1; i <= 10 && rclcpp::ok(); ++i) {
    RCLCPP_INFO(get_logger(), "the %d time check..", i);
    if (driver->CheckStatus(left) && driver->CheckStatus(right)) {
      RCLCPP_INFO(get_logger(), "All the motor are configured");
      Finish();
      RCLCPP_INFO(get_logger(), "InitMotor() complete..");
      return rclcpp::ok();
    }
    if (i < 10) {
      driver->StartAllNode();
      RCLCPP_INFO(get_logger(), "restart all nodes");
    }
  }
  if (!rclcpp::ok()) return false;
  const bool left_ready = driver->CheckStatus(left);
  const bool right_ready = driver->CheckStatus(right);
  RCLCPP_ERROR(get_logger(), "Initialize Motor failed, left_motor: %s, right_motor: %s", left_ready ? "ready" : "error",
               right_ready ? "ready" : "error");
  Park();
}

void DiffRobot::Finish() {
  const can_filter filters[4] = {{0x180u + left_wheel_id, CAN_SFF_MASK},
                                 {0x180u + right_wheel_id, CAN_SFF_MASK},
                                 {0x700u + left_wheel_id, CAN_SFF_MASK},
                                 {0x700u + right_wheel_id, CAN_SFF_MASK}};
  driver->CanFiltersConfig(filters, sizeof(filters));
  driver->SetHeartbeatTimeOut(2.0);
  driver->ClearReadQueue();
  driver->set_is_initialized(true);
}

void DiffRobot::Park() {
  // Nothing more to do without drives; a termination request ends the process.
  while (rclcpp::ok()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::exit(1);
}

void DiffRobot::DeliverySpeed(double linear, double angular) {
  const double ratio = geometry_.gear_ratio;
  const double rpm_left = (linear - angular * geometry_.separation * 0.5) * ratio * 30 / geometry_.radius_l / M_PI;
  const double rpm_right = (linear + angular * geometry_.separation * 0.5) * ratio * 30 / geometry_.radius_r / M_PI;
  RCLCPP_DEBUG(get_logger(), "rpm_left: %f, rpm_right: %f", rpm_left, rpm_right);
  if (same_node) {
    retry_set_speed(static_cast<unsigned char>(left_wheel_id), -rpm_left, rpm_right);
  } else {
    retry_set_speed(static_cast<unsigned char>(left_wheel_id), -rpm_left);
    retry_set_speed(static_cast<unsigned char>(right_wheel_id), rpm_right);
  }
}

void DiffRobot::retry_set_speed(unsigned char node, double rpm) {
  if (driver_type == "tiantai") rpm *= 10;
  const auto value = static_cast<int>(std::trunc(rpm));
  for (int i = 1; i <= 10; ++i) {
    if (driver->SetSpeed(node, value)) return;
    RCLCPP_ERROR(get_logger(), "failed to setspeed %d time(s)", i);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DiffRobot::retry_set_speed(unsigned char node, double left_rpm, double right_rpm) {
  const auto left = static_cast<int>(std::trunc(left_rpm));
  const auto right = static_cast<int>(std::trunc(right_rpm));
  for (int i = 1; i <= 10; ++i) {
    if (driver->SetSpeed(node, left, right)) return;
    RCLCPP_ERROR(get_logger(), "failed to setspeed %d time(s)", i);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DiffRobot::ReadWheelFeedback(std::int32_t& left_count, std::int32_t& right_count, double& left_rpm,
                                  double& right_rpm) {
  const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1.0f / (4.0f * odom_publish_rate_) * 1e9f));
  auto tick = std::chrono::steady_clock::now();
  bool got_left = false, got_right = false;
  while (rclcpp::ok()) {
    bool consumed = false;
    if (same_node) {
      unsigned char node = kNoNode;
      if (driver->GetSpeed(node, left_rpm, left_count, right_rpm, right_count)) {
        left_count = -left_count;
        left_rpm = -left_rpm;
        return;
      }
    } else {
      unsigned char node = kNoNode;  // a foreign frame leaves it untouched: never a wheel
      double rpm = 0;
      int count = 0;
      consumed = driver->GetSpeed(node, rpm, count);
      if (consumed) {
        if (node == left_wheel_id) {
          left_count = -count;
          left_rpm = -rpm;
          got_left = true;
        } else if (node == right_wheel_id) {
          right_count = count;
          right_rpm = rpm;
          got_right = true;
        }
        if (got_left && got_right) return;
        continue;
      }
    }
    // Nothing queued: wait for the next tick of the poll schedule.
    const auto now = std::chrono::steady_clock::now();
    auto next = tick + period;
    if (now < tick) next = now + period;
    if (next > now) std::this_thread::sleep_until(next);
    else if (now - next > period) next = now + period;
    tick = next;
  }
}
