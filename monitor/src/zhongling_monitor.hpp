// monitor_zhongling: watches the ZL dual-motor drive at node 1 (heartbeat and fault
// reports), publishes each new factory error once per fault episode, and switches the
// drive's parking object with one SDO frame.
#pragma once

#include <corvane_protocol/srv/robot_base.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "axlebus/zl_driver.h"
#include "monitor_node.hpp"

class ZhonglingMonitor : public MonitorNode {
 public:
  ZhonglingMonitor();

  void CreateServices();
  // `motor` is 1 or 2.
  void CheckStatusCode(int motor, std::uint16_t status);
  void CheckErrorCode(int motor, std::uint16_t code);
  void HandleParkingModule(const std::shared_ptr<corvane_protocol::srv::RobotBase::Request> request,
                           std::shared_ptr<corvane_protocol::srv::RobotBase::Response> response);

 protected:
  void HandleFrame(unsigned int id, const unsigned char* data, unsigned char len) override;

 private:
  std::string can_dev_name;
  std::string driver_type;
  std::shared_ptr<ZlDriver> driver;
  std::uint32_t last_motor_error[2] = {0, 0};
  std::uint16_t last_fault_bit[2] = {0, 0};
  std::uint16_t last_stop_bit[2] = {0, 0};
  std::uint8_t last_heartbeat = 0xFF;
  rclcpp::Service<corvane_protocol::srv::RobotBase>::SharedPtr parking_service_;
};
