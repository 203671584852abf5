#include "axlebus/tt_driver.h"

#include "axlebus/logger.h"

using namespace canopen;

namespace {

// Last positions of nodes 1 and 2, shared by every TtDriver of the process.
int g_last_position[3] = {0, 0, 0};

constexpr unsigned int kCountsPerRevolution = 32768;

}  // namespace

TtDriver::TtDriver(char const* device) : DriverCommon(device) {}

bool TtDriver::ActiveNode(unsigned char node) {
  if (IsActived(node)) {
    AXLEBUS_LOG_INFO("node{} has been actived\n", node);
    return true;
  }
  const can_filter filters[2] = {{kHeartbeatBase + node, CAN_SFF_MASK}, {kEmergencyBase + node, CAN_SFF_MASK}};
  CanFiltersConfig(filters, sizeof(filters));
  const unsigned char activate[2] = {0x10, 0x10};
  if (!WriteData(node, activate, sizeof(activate))) {
    AXLEBUS_LOG_WARN("node{} write command failed", node);
    return false;
  }
  ClearReadQueue();
  CanDelayMs(2000);
  unsigned char count = 0;
  for (int poll = 0; poll < 10 && count < 2; ++poll) {
    CanFrame frame{};
    const bool taken = GetCanFrame(frame);
    if (taken && frame.can_id == kHeartbeatBase + node && frame.len == 1 && frame.data[0] == 0x00) {
      ++count;
      continue;  // the next poll follows at once
    }
    if (taken && frame.can_id == kEmergencyBase + node && frame.len == 8) {
      bool all_zero = true;
      for (unsigned char b : frame.data) all_zero = all_zero && b == 0;
      if (all_zero) ++count;
    }
    if (count < 2) CanDelayMs(10);
  }
  if (count == 2) {
    AXLEBUS_LOG_INFO("Active node id = {}", node);
    return true;
  }
  AXLEBUS_LOG_ERROR("failed to active node{}, flag = {}\n", node, count);
  return false;
}

unsigned short TtDriver::SetSpeedMode(unsigned char node) {
  static const SdoStep kSteps[] = {
      {kDownload1, 0x6060, 0x00, 3, "write error 0x6060, 0x00, 0x03"},
      {kDownload2, 0x6040, 0x00, 0x0080, "write error 0x6040, 0x00, 0x0080"},
      {kDownload2, 0x6040, 0x00, 0x0006, "write error 0x6040, 0x00, 0x0006"},
      {kDownload2, 0x6040, 0x00, 0x0007, "write error 0x6040, 0x00, 0x0007"},
      {kDownload2, 0x6040, 0x00, 0x000F, "write error 0x6040, 0x00, 0x000F"},
  };
  return RunSdoSteps(node, kSteps, LineEnd::kNone);
}

unsigned short TtDriver::EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) {
  pdo_period = period;
  SetHeartbeatPacket(node, 2000);
  unsigned short failures = SetSpeedMode(node);
  const unsigned int n = node;
  const SdoStep steps[] = {
      {kDownload4, 0x1400, 0x01, 0x80000200u + n, "write error 0x1400, 0x01, 0x80000200 + node_id"},
      {kDownload1, 0x1400, 0x02, 0xFF, "write error 0x1400, 0x02, 0xFF"},
      {kDownload1, 0x1600, 0x00, 0, "write error 0x1600, 0x00, 0"},
      {kDownload4, 0x1600, 0x01, 0x60FF0020, "write error 0x1600, 0x01, 0x60FF0020"},
      {kDownload1, 0x1600, 0x00, 1, "write error 0x1600, 0x00, 0x01"},
      {kDownload4, 0x1400, 0x01, 0x00000200u + n, "write error 0x1400, 0x01, 0x00000200 + node_id"},
      {kDownload4, 0x1800, 0x01, 0x80000180u + n, "write error 0x1800, 0x01, 0x80000180 + node_id"},
      {kDownload4, 0x1801, 0x01, 0x80000180u + n, "write error 0x1801, 0x01, 0x80000180 + node_id"},
      {kDownload4, 0x1802, 0x01, 0x80000180u + n, "write error 0x1802, 0x01, 0x80000180 + node_id"},
      {kDownload4, 0x1803, 0x01, 0x80000180u + n, "write error 0x1803, 0x01, 0x80000180 + node_id"},
      {kDownload1, 0x1800, 0x02, 0xFF, "write error 0x1800, 0x02, 0xFF"},
      {kDownload2, 0x1800, 0x05, period, "write error 0x1800, 0x05, period"},
      {kDownload1, 0x1A00, 0x00, 0, "write error 0x1A00, 0x00, 0x00"},
      {kDownload4, 0x1A00, 0x01, 0x60630020, "write error 0x1A00, 0x01, 0x60630020"},
      {kDownload1, 0x1A00, 0x00, 1, "write error 0x1A00, 0x00, 0x01"},
      {kDownload4, 0x1800, 0x01, 0x00000180u + n, "write error 0x1800, 0x01, 0x00000180 + node_id"},
  };
  failures += RunSdoSteps(node, steps, LineEnd::kNone);
  ClearReadQueue();
  return failures;
}

bool TtDriver::SetSpeed(unsigned char node, int rpm) {
  unsigned char data[4];
  PutLittleEndian32(data, rpm);
  return WriteData(kRpdo1Base + node, data, sizeof(data));
}

bool TtDriver::GetSpeed(unsigned char& node, double& rpm, int& encoder) {
  CanFrame frame{};
  if (!GetCanFrame(frame)) {
    node = 0;
    rpm = 0.0;
    encoder = 0;
    return false;
  }
  if (frame.can_id != kTpdo1Base + 1 && frame.can_id != kTpdo1Base + 2) return true;
  if (!CarriesReport(frame, 4)) return true;  // as a foreign frame: outputs untouched
  node = static_cast<unsigned char>(frame.can_id - kTpdo1Base);
  encoder = LittleEndian32(frame.data);
  rpm = ReportedRpm(encoder, g_last_position[node], kCountsPerRevolution);
  return true;
}

bool TtDriver::CheckStatus(unsigned char node) {
  FilterOnly(kTpdo1Base + node);
  ClearReadQueue();
  for (int poll = 0; poll < 10; ++poll) {
    CanDelayMs(pdo_period * 10u);
    CanFrame frame{};
    if (GetCanFrame(frame) && frame.can_id == kTpdo1Base + node) {
      AXLEBUS_LOG_INFO("node{} motor works\n", node);
      return true;  // the filter stays until the next filter change
    }
  }
  AXLEBUS_LOG_ERROR("node{} motor error\r\n", node);
  return false;
}

bool TtDriver::SaveAllParams(unsigned char node) {
  FilterOnly(kSdoAnswerBase + node);
  ClearReadQueue();
  return SdoWriteWithFeedback(kSdoRequestBase + node, kDownload4, 0x1010, 0x01, 0x65766173);
}

unsigned int TtDriver::GetNumberOfPulsesPerRevolution() { return kCountsPerRevolution; }
