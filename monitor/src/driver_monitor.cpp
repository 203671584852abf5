#include "driver_monitor.hpp"

#include <optional>
#include <vector>

#include "monitor/builtin_codes.hpp"

DriverMonitor::DriverMonitor() {
  can_dev_name = declare_parameter("device", "can0");
  driver_type = declare_parameter("driver_type", "hls");
  const std::int64_t encoder_resolution = declare_parameter<std::int64_t>("encoder_resolution", 65536);
  driver_conf_path = declare_parameter("driver_conf_path", "");
  RCLCPP_INFO(get_logger(), "can_dev_name is %s, and driver_type is %s driver_conf_path %s encoder_resolution is %ld",
              can_dev_name.c_str(), driver_type.c_str(), driver_conf_path.c_str(),
              static_cast<long>(encoder_resolution));

  // A CANopen node id, refused outside 1-127 before anything opens the bus.
  const auto id = [this](const char* name, std::int64_t value) {
    const std::int64_t node = declare_parameter<std::int64_t>(name, value);
    if (node < 1 || node > 127)
      throw BadParameter(std::string(name) + " must be a node id from 1 to 127, not " + std::to_string(node));
    return static_cast<std::uint16_t>(node);
  };
  const std::uint16_t left_front = id("left_front_wheel_id", 1);
  const std::uint16_t left_rear = id("left_rear_wheel_id", 2);
  const std::uint16_t right_front = id("right_front_wheel_id", 3);
  const std::uint16_t right_rear = id("right_rear_wheel_id", 4);
  RCLCPP_INFO(
      get_logger(),
      "left_front_wheel_id is %d, left_rear_wheel_id is %d, right_front_wheel_id is %d, right_rear_wheel_id is %d",
      left_front, left_rear, right_front, right_rear);
  node_ids = {left_front, left_rear, right_front, right_rear};
  for (const std::uint16_t node : node_ids) {
    RCLCPP_INFO(get_logger(), "node_id is %d", node);
    last_status[node] = 0xFF;
    last_heartbeat[node] = 0;
    last_error[node] = 0;
    last_input[node] = 0;
  }

  LoadConfig(driver_conf_path);

  CreateErrorPublisher();
  driver = std::make_shared<KincoDriver>(can_dev_name.c_str(), static_cast<unsigned long>(encoder_resolution));
  // The fault reports and heartbeats of nodes 0 to 15.
  StartWatching(driver, can_filter{canopen::kTpdo4Base, 0x7F0}, can_filter{canopen::kHeartbeatBase, 0x7F0});
}

void DriverMonitor::CreateServices() {
  parking_service_ = create_service<corvane_protocol::srv::RobotBase>(
      "robot_base", [this](const std::shared_ptr<corvane_protocol::srv::RobotBase::Request> request,
                           std::shared_ptr<corvane_protocol::srv::RobotBase::Response> response) {
        HandleParkingModule(request, response);
      });
}

void DriverMonitor::LoadConfig(const std::string& path) {
  if (path.empty()) {
    RCLCPP_ERROR(get_logger(), "driver_conf_path is empty");
    return;
  }
  std::vector<std::string> problems;
  const bool loaded = LoadCodeTables(path, tables_, problems);
  if (!loaded) RCLCPP_ERROR(get_logger(), "Failed to load YAML file: %s", path.c_str());
  // Entries that could not be used are named one by one; the rest of the file is kept.
  for (const std::string& problem : problems) RCLCPP_ERROR(get_logger(), "%s", problem.c_str());
  if (!loaded) return;
  RCLCPP_INFO(get_logger(), "Error Code Map:");
  for (const auto& [code, info] : tables_.err_code_map)
    RCLCPP_INFO(get_logger(), "  Code: 0x%X, err_code: %u, msg: %s", code, info.err_code, info.msg.c_str());
  RCLCPP_INFO(get_logger(), "Status Code Map:");
  for (const auto& [code, msg] : tables_.status_code_map)
    RCLCPP_INFO(get_logger(), "  Code: 0x%X, msg: %s", code, msg.c_str());
  RCLCPP_INFO(get_logger(), "Operation Code Map:");
  for (const auto& [code, msg] : tables_.oper_code_map)
    RCLCPP_INFO(get_logger(), "  Code: 0x%X, msg: %s", code, msg.c_str());
}

void DriverMonitor::HandleFrame(unsigned int id, const unsigned char* data, unsigned char len) {
  // Read by the low 16 bits of the identifier, as this monitor always has: the filters
  // compare the low 11 bits only (and are lifted once a drive's emergency stop has been
  // reset through SDO), so an extended or remote frame with the same low bits is read like
  // the standard frame.
  const auto cob_id = static_cast<std::uint16_t>(id);
  if (const std::optional<std::uint8_t> node = canopen::HeartbeatNode(cob_id)) {
    if (node_ids.count(*node) == 0) {
      RCLCPP_ERROR(get_logger(), "Heartbeat err node id:%d", *node);
      return;
    }
    if (!LongEnough(id, len, 1)) return;
    HandleHeartbeat(*canopen::DecodeHeartbeat(cob_id, data, len));
  } else if (const std::optional<canopen::Report> report =
                 canopen::DecodeReport(canopen::kTpdo4Base, cob_id, data, len)) {
    if (node_ids.count(report->node) == 0) {
      RCLCPP_ERROR(get_logger(), "Status err node id:%d", report->node);
      return;
    }
    if (!LongEnough(id, len, 6)) return;
    HandleReport(*report);
  } else if ((cob_id & canopen::kHeartbeatBase) == canopen::kHeartbeatBase) {
    // 0x780 to 0x7FF in the low 11 bits, or bits above them: no heartbeat of a node, and
    // named by the number beyond 127 it has always been given.
    RCLCPP_ERROR(get_logger(), "Heartbeat err node id:%d",
                 static_cast<std::uint16_t>(cob_id - canopen::kHeartbeatBase));
  } else if ((cob_id & canopen::kTpdo4Base) == canopen::kTpdo4Base) {
    // SDO answers (0x580 + node), 0x680 to 0x6FF, or bits above the 11: no report of a
    // node either.
    RCLCPP_ERROR(get_logger(), "Status err node id:%d", static_cast<std::uint16_t>(cob_id ^ canopen::kTpdo4Base));
  }
}

void DriverMonitor::HandleHeartbeat(const canopen::Heartbeat& beat) {
  const std::uint16_t node = beat.node;
  if (beat.state != last_heartbeat[node]) {
    RCLCPP_INFO(get_logger(), "Node: %d Heartbeat status code: %d", node, beat.state);
    const auto found = tables_.oper_code_map.find(beat.state);
    if (found != tables_.oper_code_map.end())
      RCLCPP_INFO(get_logger(), "Node: %d Heartbeat status: %s", node, found->second.c_str());
    else
      RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Node: %d Heartbeat status: %s", kUnknownErrorNumber, node, "unknown");
  }
  last_heartbeat[node] = beat.state;
}

void DriverMonitor::HandleReport(const canopen::Report& report) {
  // Error code, statusword, input word.
  const std::uint16_t error_code = report.Unsigned16(0);
  const std::uint16_t status = report.Unsigned16(2);
  const std::uint16_t input = report.Unsigned16(4);
  if (error_code != 0) RCLCPP_FATAL(get_logger(), "hls driver error code: 0x%08X", error_code);
  CheckStatusCode(report.node, status);
  CheckErrorCode(report.node, error_code);
  CheckInputCode(report.node, input);
}

void DriverMonitor::CheckStatusCode(std::uint16_t node_id, std::uint16_t status) {
  if (status != last_status[node_id]) {
    const auto found = tables_.status_code_map.find(status);
    const char* text = found != tables_.status_code_map.end() ? found->second.c_str() : "unknown";
    RCLCPP_INFO(get_logger(), "node_id: %d, status: %s, code: 0x%04X", node_id, text, status);
  }
  last_status[node_id] = status;
}

void DriverMonitor::CheckErrorCode(std::uint16_t node_id, std::uint16_t error_code) {
  if (error_code != 0 && error_code != last_error[node_id]) {
    const auto found = tables_.err_code_map.find(error_code);
    const bool known = found != tables_.err_code_map.end();
    const char* text = known ? found->second.msg.c_str() : "unknown";
    const auto number = known ? static_cast<std::int32_t>(found->second.err_code) : kUnknownErrorNumber;
    RCLCPP_FATAL(get_logger(), "node_id: %d, driver error: 0x%04X, msg: %s, ErrorCode: %d", node_id, error_code, text,
                 number);
    PublishError(number);
  }
  last_error[node_id] = error_code;
}

void DriverMonitor::CheckInputCode(std::uint16_t node_id, std::uint16_t input_io_code) {
  if (input_io_code != last_input[node_id])
    RCLCPP_INFO(get_logger(), "node_id: %d, input_io_code: 0x%04X", node_id, input_io_code);
  last_input[node_id] = input_io_code;

  bool match = false;
  for (const auto& entry : last_input) {
    const std::uint16_t w = entry.second;
    if (w != 0 && (w & input_io_code) == w) {
      match = true;
      break;
    }
  }
  if (match) {
    if (emergency_stop) return;
    emergency_stop = true;
    RCLCPP_ERROR(get_logger(), "Driver enter emergency stop");
    return;
  }
  if (!emergency_stop) return;
  bool all_reset = true;
  for (const std::uint16_t node : node_ids) {
    if (!driver->ResetEmergencyStatus(static_cast<unsigned char>(node))) {
      RCLCPP_ERROR(get_logger(), "Node %d, Reset emergency status failed", node);
      all_reset = false;
    }
  }
  if (all_reset) {
    emergency_stop = false;
    RCLCPP_INFO(get_logger(), "Driver exit emergency stop");
  }
}

void DriverMonitor::HandleParkingModule(const std::shared_ptr<corvane_protocol::srv::RobotBase::Request>,
                                        std::shared_ptr<corvane_protocol::srv::RobotBase::Response> response) {
  RCLCPP_INFO(get_logger(), "Parking Module switch");
  response->success = true;
}
