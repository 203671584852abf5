#include "diff_robot.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include "axlebus/amps_driver.h"
#include "axlebus/canopen.h"
#include "axlebus/hls_driver.h"
#include "axlebus/tt_driver.h"
#include "axlebus/zl_driver.h"

namespace {

constexpr unsigned char kNoNode = 0xFF;  // no drive has this node id

// With no report for this long a drive counts as silent: the heartbeat time-out, or three
// report periods where reports are slower than that.
std::chrono::nanoseconds SilenceLimit(std::chrono::nanoseconds report_period) {
  return std::max<std::chrono::nanoseconds>(std::chrono::seconds(2), 3 * report_period);
}

}  // namespace

DiffRobot::DiffRobot() {
  InitParameters();
  const auto period_ms = static_cast<std::uint16_t>(1000.0f / odom_publish_rate_);
  report_period_ = std::chrono::milliseconds(period_ms);
  ready = InitMotor(device, period_ms);
  last_report_[0] = last_report_[1] = std::chrono::steady_clock::now();
  if (ready) Start();
}

void DiffRobot::InitParameters() {
  device = declare_parameter("device", "can0");
  RCLCPP_INFO(get_logger(), "can_dev_name is set to %s", device.c_str());
  const std::int64_t left = declare_parameter<std::int64_t>("left_wheel_id", 1);
  const std::int64_t right = declare_parameter<std::int64_t>("right_wheel_id", 2);
  left_wheel_id = static_cast<std::uint16_t>(left);
  right_wheel_id = static_cast<std::uint16_t>(right);
  same_node = left == right;
  if (same_node) RCLCPP_INFO(get_logger(), "nodes are the same: %lld", static_cast<long long>(left));
  else
    RCLCPP_INFO(get_logger(), "nodes are different, left: %lld, right: %lld", static_cast<long long>(left),
                static_cast<long long>(right));
  const std::int64_t buffer_size = declare_parameter<std::int64_t>("max_can_frame_buffer_size", 10);
  max_can_frame_buffer_size = static_cast<std::int32_t>(buffer_size);
  RCLCPP_INFO(get_logger(), "can buffer size is %lld", static_cast<long long>(buffer_size));

  // Refused before anything touches the bus.
  make_ = FindDiffMake(driver_type);
  if (make_ == nullptr) throw BadParameter("unknown driver_type \"" + driver_type + "\": expected " + DiffMakeNames());
  Require(CheckNodeId("left_wheel_id", left, make_->min_node));
  Require(CheckNodeId("right_wheel_id", right, make_->min_node));
  // The odometry drains the queue while it holds this many frames or more.
  Require(CheckFrameBuffer(buffer_size));
  Require(CheckRate("odom_publish_rate", odom_publish_rate_, make_->max_report_period_ms, make_->why_period));
  Require(CheckDiffGeometry(geometry_, make_->counts_per_rev, make_->max_motor_rpm));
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
    throw BadParameter("unknown driver_type \"" + driver_type + "\": expected " + DiffMakeNames());
  }
  driver->set_is_initialized(false);
  if (driver->ActiveNode(left)) RCLCPP_INFO(get_logger(), "actvice node%d", left);
  rclcpp::sleep_for(std::chrono::milliseconds(10));
  if (driver->ActiveNode(right)) RCLCPP_INFO(get_logger(), "actvice node%d", right);
  driver->ClearCanFilterRules();
  // Each node is watched once: a second record of the same heartbeat would count every
  // pre-operational heartbeat twice.
  driver->AddHeartbeatId(canopen::HeartbeatId(left));
  if (!same_node) driver->AddHeartbeatId(canopen::HeartbeatId(right));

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
  const can_filter filters[4] = {{canopen::Tpdo1Id(left_wheel_id), CAN_SFF_MASK},
                                 {canopen::Tpdo1Id(right_wheel_id), CAN_SFF_MASK},
                                 {canopen::HeartbeatId(left_wheel_id), CAN_SFF_MASK},
                                 {canopen::HeartbeatId(right_wheel_id), CAN_SFF_MASK}};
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
  double rpm_left = 0, rpm_right = 0;
  DiffWheelRpm(geometry_, linear, angular, rpm_left, rpm_right);
  RCLCPP_DEBUG(get_logger(), "rpm_left: %f, rpm_right: %f", rpm_left, rpm_right);
  const WheelSetpoints setpoints = DiffWheelSetpoints(*make_, same_node, rpm_left, rpm_right);
  if (same_node) {
    retry_set_speed(static_cast<unsigned char>(left_wheel_id), setpoints.left, setpoints.right);
  } else {
    retry_set_speed(static_cast<unsigned char>(left_wheel_id), setpoints.left);
    retry_set_speed(static_cast<unsigned char>(right_wheel_id), setpoints.right);
  }
}

void DiffRobot::retry_set_speed(unsigned char node, int setpoint) {
  for (int i = 1; i <= 10; ++i) {
    if (driver->SetSpeed(node, setpoint)) return;
    RCLCPP_ERROR(get_logger(), "failed to setspeed %d time(s)", i);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DiffRobot::retry_set_speed(unsigned char node, int left, int right) {
  for (int i = 1; i <= 10; ++i) {
    if (driver->SetSpeed(node, left, right)) return;
    RCLCPP_ERROR(get_logger(), "failed to setspeed %d time(s)", i);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool DiffRobot::ReadWheelFeedback(std::int32_t& left_count, std::int32_t& right_count, double& left_rpm,
                                  double& right_rpm) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1.0f / (4.0f * odom_publish_rate_) * 1e9f));
  auto tick = Clock::now();
  // While a drive is known to be silent the read takes what is queued and no more, so the
  // one executor thread stays free for commands and the service.
  const auto deadline =
      tick + (silent_[0] || silent_[1] ? Clock::duration::zero() : Clock::duration(2 * report_period_));
  bool got_left = false, got_right = false;
  while (rclcpp::ok()) {
    const unsigned short queued = driver->GetReadQueueSize();
    if (same_node) {
      unsigned char node = kNoNode;
      if (driver->GetSpeed(node, left_rpm, left_count, right_rpm, right_count)) {
        left_count = -left_count;
        left_rpm = -left_rpm;
        Reported(0, Clock::now());
        return true;
      }
    } else {
      unsigned char node = kNoNode;  // a foreign frame leaves it untouched: never a wheel
      double rpm = 0;
      int count = 0;
      if (driver->GetSpeed(node, rpm, count)) {
        if (node == left_wheel_id) {
          left_count = -count;
          left_rpm = -rpm;
          got_left = true;
          Reported(0, Clock::now());
        } else if (node == right_wheel_id) {
          right_count = count;
          right_rpm = rpm;
          got_right = true;
          Reported(1, Clock::now());
        }
        if (got_left && got_right) return true;
        continue;
      }
    }
    // Nothing queued: wait for a frame, but not past the next tick of the poll schedule nor
    // the deadline. A frame that comes first is read at once, within the same tick. A read
    // that left the queue as long as it was (a frame this read does not take) waits out the
    // tick instead, as a plain poll schedule does.
    const auto now = Clock::now();
    if (now >= deadline) break;
    auto next = tick + period;
    if (now < tick) next = now + period;
    if (next > now) {
      const auto until = std::min(next, deadline);
      if (queued > 0 && driver->GetReadQueueSize() >= queued) std::this_thread::sleep_until(until);
      else if (driver->WaitForFrame(until)) continue;
    } else if (now - next > period) {
      next = now + period;
    }
    tick = next;
  }
  if (rclcpp::ok()) CheckSilence(Clock::now());
  return false;
}

void DiffRobot::Reported(int wheel, std::chrono::steady_clock::time_point now) {
  last_report_[wheel] = now;
  if (!silent_[wheel]) return;
  silent_[wheel] = false;
  RCLCPP_INFO(get_logger(), "node%d reports again", wheel == 0 ? left_wheel_id : right_wheel_id);
}

void DiffRobot::CheckSilence(std::chrono::steady_clock::time_point now) {
  const auto limit = SilenceLimit(report_period_);
  for (int w = 0; w < (same_node ? 1 : 2); ++w) {  // one drive carries both wheels when the ids are the same
    if (silent_[w] || now - last_report_[w] <= limit) continue;
    silent_[w] = true;
    const double seconds = std::chrono::duration<double>(now - last_report_[w]).count();
    RCLCPP_ERROR(get_logger(),
                 "node%d has sent no position report for %.1f s: the odometry waits for it; commands still go out",
                 w == 0 ? left_wheel_id : right_wheel_id, seconds);
  }
}
