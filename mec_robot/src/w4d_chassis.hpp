// The four wheels of the mecanum base on their drives: how the wheel ids spread over driver
// nodes, bring-up with retries, speed writes with retries, and one encoder reading per wheel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "axlebus/driver_common.h"
#include "mec_robot/wheel_layout.hpp"
#include "rclcpp/rclcpp.hpp"

class W4DChassis {
 public:
  // Waits during bring-up. False when the wait was cut short by a termination request; the
  // bring-up then gives up. The default wakes early when ROS 2 shuts down.
  using Wait = std::function<bool(std::chrono::milliseconds)>;

  // Wheel flags of an encoder collection.
  static constexpr std::uint8_t kLeftFront = 0x1, kRightFront = 0x2, kLeftRear = 0x4, kRightRear = 0x8, kAll = 0xF;

  // Ids in wheel order left front, right front, left rear, right rear. Classifies them at
  // once; an id pattern no drive layout gives ends the process with status 1.
  W4DChassis(std::shared_ptr<DriverCommon> driver, std::uint16_t lf_id, std::uint16_t rf_id, std::uint16_t lr_id,
             std::uint16_t rr_id, int frame_buffer_limit, float report_period_ms, Wait wait = Wait());

  void InitParameters();
  // Brings the drives up: true once every wheel is ready. Ends the process with status 1
  // after ten reinitialisation passes; false when a termination request cut it short.
  bool InitMotor();
  bool checkAllMotorReady();
  // Motor speeds in rpm, truncated toward zero; right-hand wheels go out negated. Ten
  // attempts, 10 ms apart.
  bool retry_set_speed(double rpm_lf, double rpm_rf, double rpm_lr, double rpm_rr);
  // One sign-corrected reading per wheel within the poll limit; false on timeout or shutdown.
  bool ReadRealtimeEncoder(std::int32_t& enc_lf, std::int32_t& enc_rf, std::int32_t& enc_lr, std::int32_t& enc_rr,
                           double& rpm_lf, double& rpm_rf, double& rpm_lr, double& rpm_rr);

  bool ready() const { return ready_; }
  const WheelLayout& layout() const { return layout_; }
  int frame_buffer_limit() const { return frame_buffer_limit_; }
  std::uint16_t driver_num() const { return layout_.driver_num; }
  std::uint16_t each_motor_num() const { return layout_.each_motor_num; }

 private:
  bool Pause(std::chrono::milliseconds time) { return wait_(time); }
  bool SetSpeedOnce(int lf, int rf, int lr, int rr);
  bool Reinitialize();  // false when a wait was cut short
  // After an encoder collection: names once each wheel's drive that has been silent for the
  // report time-out, and again when it reports.
  void NoteSilence(std::uint8_t flags);

  std::uint16_t wheel_ids_[4];
  int frame_buffer_limit_;
  std::shared_ptr<DriverCommon> driver_;
  std::string logger_name_ = "W4DChassis";
  rclcpp::Logger logger_ = rclcpp::get_logger(logger_name_);  // made once: the timers log through it
  std::atomic<bool> ready_{false};
  WheelLayout layout_;
  float report_period_;  // ms, whole
  Wait wait_;
  std::chrono::steady_clock::time_point last_report_[4];  // per wheel, set when bring-up ends
  bool silent_[4] = {false, false, false, false};
};
