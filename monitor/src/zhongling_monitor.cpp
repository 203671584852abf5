#include "zhongling_monitor.hpp"

#include <optional>

#include "axlebus/canopen.h"
#include "monitor/builtin_codes.hpp"

namespace {

constexpr std::uint16_t kFaultBit = 0x0080;
constexpr std::uint16_t kStopBit = 0x4000;
// The one node of the drive, both motors behind it.
constexpr std::uint8_t kNode = 1;

}  // namespace

ZhonglingMonitor::ZhonglingMonitor() {
  can_dev_name = declare_parameter("device", "can0");
  driver_type = declare_parameter("driver_type", "zhongling");
  RCLCPP_INFO(get_logger(), "can_dev_name is %s, and driver_type is %s", can_dev_name.c_str(), driver_type.c_str());
  CreateErrorPublisher();
  driver = std::make_shared<ZlDriver>(can_dev_name.c_str());
  StartWatching(driver, can_filter{canopen::Tpdo4Id(kNode), CAN_SFF_MASK},
                can_filter{canopen::HeartbeatId(kNode), CAN_SFF_MASK});
}

void ZhonglingMonitor::CreateServices() {
  using corvane_protocol::srv::RobotBase;
  parking_service_ = create_service<RobotBase>(
      "robot_base", [this](const std::shared_ptr<RobotBase::Request> request,
                           std::shared_ptr<RobotBase::Response> response) { HandleParkingModule(request, response); });
}

void ZhonglingMonitor::HandleFrame(unsigned int id, const unsigned char* data, unsigned char len) {
  const std::optional<std::uint8_t> beating = canopen::HeartbeatNode(id);
  const std::optional<canopen::Report> report = canopen::DecodeReport(canopen::kTpdo4Base, id, data, len);
  if (beating == kNode) {
    if (!LongEnough(id, len, 1)) return;
    const std::uint8_t state = canopen::DecodeHeartbeat(id, data, len)->state;
    if (state == last_heartbeat) return;
    switch (state) {
      case canopen::kNmtStateBootUp: RCLCPP_INFO(get_logger(), "Heartbeat status: boot-up"); break;
      case canopen::kNmtStateStopped: RCLCPP_INFO(get_logger(), "Heartbeat status: stop"); break;
      case canopen::kNmtStateOperational: RCLCPP_INFO(get_logger(), "Heartbeat status: operate"); break;
      case canopen::kNmtStatePreOperational: RCLCPP_INFO(get_logger(), "Heartbeat status: pre-operate"); break;
      default: RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Heartbeat status: unknown", kUnknownErrorNumber); break;
    }
    last_heartbeat = state;
  } else if (report && report->node == kNode) {
    if (!LongEnough(id, len, 8)) return;  // two error codes, two status words
    const std::uint32_t factory = report->Unsigned32(0);
    if (factory != 0) RCLCPP_FATAL(get_logger(), "zhongling factory error code: 0x%08X", factory);
    CheckStatusCode(1, report->Unsigned16(4));
    CheckStatusCode(2, report->Unsigned16(6));
    CheckErrorCode(1, report->Unsigned16(0));
    CheckErrorCode(2, report->Unsigned16(2));
  }
}

void ZhonglingMonitor::CheckStatusCode(int motor, std::uint16_t status) {
  RCLCPP_DEBUG(get_logger(), "motor_num: %d, and status code is 0x%04X", motor, status);
  const std::uint16_t fault = status & kFaultBit;
  const std::uint16_t stop = status & kStopBit;
  const int m = motor - 1;
  if (fault != last_fault_bit[m] || stop != last_stop_bit[m]) {
    last_motor_error[m] = 0;  // a fault still present is reported again
    RCLCPP_INFO(get_logger(), "driver is %s and motor %d is %s", fault ? "Error" : "OK", motor,
                stop ? "STOP" : "Running");
  }
  last_fault_bit[m] = fault;
  last_stop_bit[m] = stop;
}

void ZhonglingMonitor::CheckErrorCode(int motor, std::uint16_t code) {
  if (code == 0) return;
  RCLCPP_FATAL(get_logger(), "motor_num: %d, and factory error code is 0x%04X", motor, code);
  const int m = motor - 1;
  if (code == last_motor_error[m]) return;
  last_motor_error[m] = code;
  const ZlFault fault = ZlFactoryError(code);
  if (fault.number == kUnknownErrorNumber) RCLCPP_FATAL(get_logger(), "%s", fault.format);
  else if (fault.per_motor) RCLCPP_FATAL(get_logger(), fault.format, fault.number, motor);
  else RCLCPP_FATAL(get_logger(), fault.format, fault.number);
  PublishError(fault.number);
}

void ZhonglingMonitor::HandleParkingModule(const std::shared_ptr<corvane_protocol::srv::RobotBase::Request> request,
                                           std::shared_ptr<corvane_protocol::srv::RobotBase::Response> response) {
  // Expedited download of two bytes to 0x2026:04 of node 1; no answer is awaited.
  const unsigned char parking = request->parking ? 1 : 0;
  const unsigned char frame[8] = {canopen::kDownload2, 0x26, 0x20, 0x04, parking, 0, 0, 0};
  if (driver->WriteData(canopen::SdoRequestId(kNode), frame, sizeof(frame))) {
    RCLCPP_INFO(get_logger(), "Parking Module switch");
    response->success = true;
  } else {
    RCLCPP_INFO(get_logger(), "Fail to write can : Parking Module");
    response->success = false;
  }
}
