#include "hls_monitor.hpp"

#include <optional>

#include "axlebus/canopen.h"
#include "monitor/builtin_codes.hpp"

HlsMonitor::HlsMonitor() {
  can_dev_name = declare_parameter("device", "can0");
  driver_type = declare_parameter("driver_type", "hls");
  current = DeclareUnsigned32("current", 15000);
  max_current = DeclareUnsigned32("max_current", 20000);
  park_current = DeclareUnsigned32("park_current", 1500);
  park_max_current = DeclareUnsigned32("park_max_current", 2000);
  pid_p = DeclareUnsigned32("pid_p", 500);
  pid_i = DeclareUnsigned32("pid_i", 3);
  pid_d = DeclareUnsigned32("pid_d", 0);
  RCLCPP_INFO(get_logger(), "can_dev_name is %s, and driver_type is %s", can_dev_name.c_str(), driver_type.c_str());
  CreateErrorPublisher();
  driver = std::make_shared<HlsDriver>(can_dev_name.c_str());
  // The fault reports and heartbeats of nodes 0 and 1.
  StartWatching(driver, can_filter{canopen::kTpdo4Base, 0x7FE}, can_filter{canopen::kHeartbeatBase, 0x7FE});
}

void HlsMonitor::CreateServices() {
  using corvane_protocol::srv::RobotBase;
  using corvane_protocol::srv::RobotBaseParamGet;
  using corvane_protocol::srv::RobotBaseParamSet;
  parking_service_ = create_service<RobotBase>(
      "robot_base", [this](const std::shared_ptr<RobotBase::Request> request,
                           std::shared_ptr<RobotBase::Response> response) { HandleParkingModule(request, response); });
  param_set_service_ = create_service<RobotBaseParamSet>(
      "robot_base_param_set",
      [this](const std::shared_ptr<RobotBaseParamSet::Request> request,
             std::shared_ptr<RobotBaseParamSet::Response> response) { HandleParamSet(request, response); });
  param_get_service_ = create_service<RobotBaseParamGet>(
      "robot_base_param_get",
      [this](const std::shared_ptr<RobotBaseParamGet::Request> request,
             std::shared_ptr<RobotBaseParamGet::Response> response) { HandleParamGet(request, response); });
}

void HlsMonitor::HandleFrame(unsigned int id, const unsigned char* data, unsigned char len) {
  // The drive's two axes are nodes 0 and 1; they share one heartbeat state.
  const std::optional<std::uint8_t> beating = canopen::HeartbeatNode(id);
  const std::optional<canopen::Report> report = canopen::DecodeReport(canopen::kTpdo4Base, id, data, len);
  if (beating && *beating <= 1) {
    if (!LongEnough(id, len, 1)) return;  // read as boot-up, it would write to the drive
    const std::uint8_t state = canopen::DecodeHeartbeat(id, data, len)->state;
    if (state == last_heartbeat) return;
    switch (state) {
      case canopen::kNmtStateBootUp:
        RCLCPP_INFO(get_logger(), "Heartbeat status: boot-up");
        driver->SetHeartbeatPacket(1, 100);
        break;
      case canopen::kNmtStateStopped: RCLCPP_INFO(get_logger(), "Heartbeat status: stop"); break;
      case canopen::kNmtStateOperational:
        RCLCPP_INFO(get_logger(), "Heartbeat status: operate");
        driver->SetHeartbeatPacket(1, 2000);
        driver->SetMotorCurrent(0, current, max_current);
        driver->SetMotorCurrent(1, current, max_current);
        driver->SetPIDParam(0, pid_p, pid_i, pid_d);
        driver->SetPIDParam(1, pid_p, pid_i, pid_d);
        break;
      case canopen::kNmtStatePreOperational: RCLCPP_INFO(get_logger(), "Heartbeat status: pre-operate"); break;
      default: RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Heartbeat status: unknown", kUnknownErrorNumber); break;
    }
    last_heartbeat = state;
  } else if (report && report->node <= 1) {
    if (!LongEnough(id, len, 4)) return;  // error code, status word
    const std::uint16_t error_code = report->Unsigned16(0);
    const std::uint16_t status = report->Unsigned16(2);
    if (error_code != 0) RCLCPP_FATAL(get_logger(), "hls driver error code: 0x%08X", error_code);
    CheckStatusCode(report->node, status);
    CheckErrorCode(report->node, error_code);
  }
}

void HlsMonitor::CheckStatusCode(std::uint8_t node, std::uint16_t status) {
  if (status != last_status[node])
    RCLCPP_INFO(get_logger(), "node_id: %d, status: %s, code: 0x%04X", node, HlsStatusText(status), status);
  last_status[node] = status;
}

void HlsMonitor::CheckErrorCode(std::uint8_t node, std::uint16_t error_code) {
  if (error_code != 0 && error_code != last_error[node]) {
    const CodeText error = HlsError(error_code);
    RCLCPP_FATAL(get_logger(), "node_id: %d, driver error: 0x%04X, msg: %s, ErrorCode: %d", node, error_code,
                 error.text, error.number);
    PublishError(error.number);
  }
  last_error[node] = error_code;
}

void HlsMonitor::HandleParkingModule(const std::shared_ptr<corvane_protocol::srv::RobotBase::Request> request,
                                     std::shared_ptr<corvane_protocol::srv::RobotBase::Response> response) {
  const std::uint32_t run = request->parking ? park_current : current;
  const std::uint32_t most = request->parking ? park_max_current : max_current;
  driver->SetMotorCurrent(0, run, most);
  driver->SetMotorCurrent(1, run, most);
  RCLCPP_INFO(get_logger(), "Parking Module switch");
  response->success = true;
}

void HlsMonitor::HandleParamSet(const std::shared_ptr<corvane_protocol::srv::RobotBaseParamSet::Request> request,
                                std::shared_ptr<corvane_protocol::srv::RobotBaseParamSet::Response> response) {
  pid_p = request->kp;
  pid_i = request->ki;
  pid_d = request->kd;
  const unsigned short first = driver->SetPIDParam(0, pid_p, pid_i, pid_d);
  const unsigned short second = driver->SetPIDParam(1, pid_p, pid_i, pid_d);
  response->success = static_cast<unsigned short>(first + second) == 0;
}

void HlsMonitor::HandleParamGet(const std::shared_ptr<corvane_protocol::srv::RobotBaseParamGet::Request>,
                                std::shared_ptr<corvane_protocol::srv::RobotBaseParamGet::Response> response) {
  // Node 0, then node 1: node 1's gains win when both reads succeed. A read that failed
  // leaves the members alone, since they are written back to the drive at its next start.
  unsigned short failures[2];
  for (unsigned char node = 0; node < 2; ++node) {
    std::uint32_t p = pid_p, i = pid_i, d = pid_d;
    failures[node] = driver->GetPIDParam(node, &p, &i, &d);
    if (failures[node] == 0) pid_p = p, pid_i = i, pid_d = d;
  }
  response->kp = pid_p;
  response->ki = pid_i;
  response->kd = pid_d;
  response->success = failures[0] == 0 && failures[1] == 0;
  if (!response->success)
    RCLCPP_ERROR(get_logger(),
                 "robot_base_param_get: reading the gains failed (%d of 3 reads on node 0, %d on node 1); "
                 "answering the last gains known",
                 failures[0], failures[1]);
}
