// driver_monitor: watches up to four Kinco drives (heartbeats and fault reports), logs
// every change, publishes each new driver error, and applies the emergency-stop rule to
// the drives' input words. Texts and error numbers come from a YAML code table.
#pragma once

#include <corvane_protocol/srv/robot_base.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "axlebus/canopen.h"
#include "axlebus/kinco_driver.h"
#include "monitor/code_table.hpp"
#include "monitor_node.hpp"

class DriverMonitor : public MonitorNode {
 public:
  DriverMonitor();

  void CreateServices();
  void LoadConfig(const std::string& path);
  void CheckStatusCode(std::uint16_t node_id, std::uint16_t status);
  void CheckErrorCode(std::uint16_t node_id, std::uint16_t error_code);
  void CheckInputCode(std::uint16_t node_id, std::uint16_t input_io_code);
  void HandleParkingModule(const std::shared_ptr<corvane_protocol::srv::RobotBase::Request> request,
                           std::shared_ptr<corvane_protocol::srv::RobotBase::Response> response);

 protected:
  void HandleFrame(unsigned int id, const unsigned char* data, unsigned char len) override;

 private:
  void HandleHeartbeat(const canopen::Heartbeat& beat);
  // A fault report that carries its six bytes.
  void HandleReport(const canopen::Report& report);

  std::string can_dev_name;
  std::string driver_type;
  std::string driver_conf_path;
  std::shared_ptr<KincoDriver> driver;
  std::set<std::uint16_t> node_ids;
  bool emergency_stop = false;
  std::unordered_map<std::uint16_t, std::uint16_t> last_input;
  std::unordered_map<std::uint16_t, std::uint16_t> last_status;
  std::unordered_map<std::uint16_t, std::uint8_t> last_heartbeat;
  std::unordered_map<std::uint16_t, std::int32_t> last_error;
  CodeTables tables_;
  rclcpp::Service<corvane_protocol::srv::RobotBase>::SharedPtr parking_service_;
};
