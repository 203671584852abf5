// monitor_hls: watches the HLS drive's axes 0 and 1 (heartbeats and fault reports), writes
// the motor currents and control-loop gains again whenever the drive turns operational, and
// serves parking (run or parking currents) and the gain set and get services.
#pragma once

#include <corvane_protocol/srv/robot_base.hpp>
#include <corvane_protocol/srv/robot_base_param_get.hpp>
#include <corvane_protocol/srv/robot_base_param_set.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "axlebus/hls_driver.h"
#include "monitor_node.hpp"

class HlsMonitor : public MonitorNode {
 public:
  HlsMonitor();

  void CreateServices();
  void CheckStatusCode(std::uint8_t node, std::uint16_t status);
  void CheckErrorCode(std::uint8_t node, std::uint16_t error_code);
  void HandleParkingModule(const std::shared_ptr<corvane_protocol::srv::RobotBase::Request> request,
                           std::shared_ptr<corvane_protocol::srv::RobotBase::Response> response);
  void HandleParamSet(const std::shared_ptr<corvane_protocol::srv::RobotBaseParamSet::Request> request,
                      std::shared_ptr<corvane_protocol::srv::RobotBaseParamSet::Response> response);
  void HandleParamGet(const std::shared_ptr<corvane_protocol::srv::RobotBaseParamGet::Request> request,
                      std::shared_ptr<corvane_protocol::srv::RobotBaseParamGet::Response> response);

 protected:
  void HandleFrame(unsigned int id, const unsigned char* data, unsigned char len) override;

 private:
  std::string can_dev_name;
  std::string driver_type;
  std::uint32_t current = 0, max_current = 0;
  std::uint32_t park_current = 0, park_max_current = 0;
  std::uint32_t pid_p = 0, pid_i = 0, pid_d = 0;
  std::shared_ptr<HlsDriver> driver;

  std::uint8_t last_heartbeat = 0xFF;  // one state for both axes
  std::uint16_t last_status[2] = {0, 0};
  std::uint16_t last_error[2] = {0, 0};

  rclcpp::Service<corvane_protocol::srv::RobotBase>::SharedPtr parking_service_;
  rclcpp::Service<corvane_protocol::srv::RobotBaseParamSet>::SharedPtr param_set_service_;
  rclcpp::Service<corvane_protocol::srv::RobotBaseParamGet>::SharedPtr param_get_service_;
};
