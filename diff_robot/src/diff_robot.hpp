// The differential robot: picks the make of driver, brings both drives up, turns body
// commands into motor speeds and collects wheel feedback for the odometry.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "axlebus/driver_common.h"
#include "diff_robot/diff_make.hpp"
#include "normal_robot.hpp"

class DiffRobot : public NormalRobot<DiffRobot> {
 public:
  DiffRobot();
  ~DiffRobot() override = default;

  void InitParameters();
  // Creates the driver and brings the drives up. False when the context was shut down on
  // the way; a failed bring-up never returns (the process parks, and exits 1 on a
  // termination request).
  bool InitMotor(const std::string& device, std::uint16_t period_ms);
  void DeliverySpeed(double linear, double angular);
  // Sends one drive's set-point (in its units; see DiffWheelSetpoints), or both of a drive
  // that runs both wheels, with up to ten tries 10 ms apart.
  void retry_set_speed(unsigned char node, int setpoint);
  void retry_set_speed(unsigned char node, int left, int right);
  // Both wheels' counts and motor speeds. Waits at most two report periods for them (not at
  // all while a drive is known to be silent); false when they did not both come, or on
  // shutdown. A drive silent for longer than its report time-out is named once, and again
  // when it reports.
  bool ReadWheelFeedback(std::int32_t& left_count, std::int32_t& right_count, double& left_rpm, double& right_rpm);

  std::string device;
  std::uint16_t left_wheel_id = 1;
  std::uint16_t right_wheel_id = 2;
  bool same_node = false;
  std::int32_t max_can_frame_buffer_size = 10;
  std::shared_ptr<DriverCommon> driver;
  bool ready = false;

 private:
  void Finish();
  [[noreturn]] void Park();
  // A report of wheel 0 (left) or 1 (right) arrived now.
  void Reported(int wheel, std::chrono::steady_clock::time_point now);
  // Names, once per silence, each drive that has not reported for the report time-out.
  void CheckSilence(std::chrono::steady_clock::time_point now);

  const DiffMake* make_ = nullptr;  // set by InitParameters, which refuses an unknown make
  std::chrono::nanoseconds report_period_{10000000};
  std::chrono::steady_clock::time_point last_report_[2];
  bool silent_[2] = {false, false};
};
