#include "axlebus/kinco_driver.h"

#include <cstdio>

#include "axlebus/logger.h"

using namespace canopen;

unsigned short g_period = 0;

namespace {

// Last reported position of wheels 1 to 4, shared by every KincoDriver of the process.
int g_last_position[5] = {0, 0, 0, 0, 0};

constexpr unsigned short kControlword = 0x6040;

}  // namespace

KincoDriver::KincoDriver(char const* device, unsigned long resolution)
    : DriverCommon(device), encoder_resolution(resolution) {}

bool KincoDriver::Init(unsigned char, unsigned short period) {
  StartNode(2);
  g_period = period;
  return true;
}

bool KincoDriver::ResetNode(unsigned char) { return true; }

void KincoDriver::StartAllNode() {}

unsigned short KincoDriver::SetSpeedMode(unsigned char node) {
  static const SdoStep kSteps[] = {
      {kDownload1, 0x6060, 0x00, 0xFD, "write error 0x6060, 0x00, 0xFD"},
      {kDownload2, kControlword, 0x00, 0x0006, "write error 0x6040, 0x00, 0x0006"},
      {kDownload2, kControlword, 0x00, 0x0007, "write error 0x6040, 0x00, 0x0007"},
      {kDownload2, kControlword, 0x00, 0x000F, "write error 0x6040, 0x00, 0x000F"},
  };
  return RunSdoSteps(node, kSteps, LineEnd::kNewline);
}

unsigned short KincoDriver::EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) {
  pdo_period = period;
  unsigned short failures = SetSpeedMode(node);
  const SdoStep steps[] = {
      {kDownload1, 0x1600, 0x00, 0, "write error 0x1600, 0x00, 0"},
      {kDownload4, 0x1600, 0x01, 0x60FF0020, "write error 0x1600, 0x01, 0x60FF0020"},
      {kDownload1, 0x1600, 0x00, 1, "write error 0x1600, 0x00, 0x01"},
      {kDownload1, 0x1A00, 0x00, 0, "write error 0x1A00, 0x00, 0x00"},
      {kDownload4, 0x1A00, 0x01, 0x60630020, "write error 0x1A00, 0x01, 0x60630020"},
      {kDownload1, 0x1A00, 0x00, 1, "write error 0x1A00, 0x00, 0x01"},
      // One byte: only the period's low byte reaches the drive.
      {kDownload1, 0x1800, 0x05, period, "write error 0x1800, 0x05, period"},
      {kDownload1, 0x1800, 0x03, period, "write error 0x1800, 0x03, period"},
      {kDownload1, 0x1800, 0x02, 0xFE, "write error 0x1800, 0x02, 0xFE"},
      {kDownload1, 0x1A03, 0x00, 0, "write error 0x1A03, 0x00, 0x00"},
      {kDownload4, 0x1A03, 0x01, 0x603F0010, "write error 0x1A03, 0x01, 0x603F0010"},
      {kDownload4, 0x1A03, 0x02, 0x60410010, "write error 0x1A03, 0x02, 0x60410010"},
      {kDownload4, 0x1A03, 0x03, 0x20100A10, "write error 0x1A03, 0x03, 0x20100A10"},
      {kDownload1, 0x1A03, 0x00, 3, "write error 0x1A03, 0x00, 0x03"},
      {kDownload2, 0x1803, 0x05, 2000, "write error 0x1803, 0x05, 2000"},
      {kDownload2, 0x1803, 0x03, 2000, "write error 0x1803, 0x03, 2000"},
      {kDownload1, 0x1803, 0x02, 0xFE, "write error 0x1803, 0x02, 0xFE"},
  };
  failures += RunSdoSteps(node, steps, LineEnd::kNewline);
  ClearReadQueue();
  SetHeartbeatPacket(node, 2000);
  return failures;
}

bool KincoDriver::ActiveNode(unsigned char node) {
  FilterOnly(kSdoAnswerBase + node);
  ClearReadQueue();
  if (!SdoWriteWithFeedback(kSdoRequestBase + node, kDownload2, kControlword, 0, 0x000F))
    PrintFailure("write error 0x6040, 0x00, 0x000F", LineEnd::kNewline);

  // Fault check: the exchange above left every identifier coming through.
  if (CheckErrorCode(node) == ErrorCode::kNone) {
    ClearCanFilterRules();
    return true;
  }

  bool cleared = false;
  for (int attempt = 1; attempt <= 10 && !cleared; ++attempt) {
    if (SdoWriteWithFeedback(kSdoRequestBase + node, kDownload2, kControlword, 0, 0x0086)) {
      AXLEBUS_LOG_INFO("node:{} clear motor error success", node);
      cleared = true;
    } else {
      AXLEBUS_LOG_ERROR("node:{} clear motor err failed. Sdo write err", node);
      if (attempt == 10) AXLEBUS_LOG_ERROR("node:{} clear err failed", node);
    }
  }
  ClearCanFilterRules();
  return cleared;
}

bool KincoDriver::SetSpeed(unsigned char node, int rpm) {
  const std::uint64_t factor = encoder_resolution * 512 / 1875;
  // Single precision, as the drive units have always been computed; a product beyond the
  // 32-bit range goes out as its limit.
  const float scaled = static_cast<float>(factor) * static_cast<float>(rpm);
  unsigned char data[4];
  PutLittleEndian32(data, TruncateToRange(scaled));
  return WriteData(kRpdo1Base + node, data, sizeof(data));
}

bool KincoDriver::GetSpeed(unsigned char& node, double& rpm, int& encoder) {
  node = 0;
  rpm = 0.0;
  encoder = 0;
  CanFrame frame{};
  if (!GetCanFrame(frame)) return false;
  if (frame.can_id < kTpdo1Base + 1 || frame.can_id > kTpdo1Base + 4) return false;
  if (!CarriesReport(frame, 4)) return false;  // as a foreign frame: outputs zero
  const unsigned char wheel = static_cast<unsigned char>(frame.can_id - kTpdo1Base);
  encoder = LittleEndian32(frame.data);
  node = wheel;
  rpm = ReportedRpm(encoder, g_last_position[wheel], static_cast<double>(encoder_resolution));
  return true;
}

bool KincoDriver::CheckStatus(unsigned char node) {
  unsigned int status = 0;
  SdoWriteWithFeedbackData(kSdoRequestBase + node, kUpload, 0x6041, 0, 0, &status);
  AXLEBUS_LOG_INFO("node: {} check status: 0x{:x}", node, status);
  if ((status & 0xFF) == 0x37) {
    AXLEBUS_LOG_INFO("node: {} is ready", node);
    return true;
  }
  AXLEBUS_LOG_ERROR("node: {} is not ready", node);
  return false;
}

bool KincoDriver::ClearDriverError(unsigned char node) {
  if (!SdoWriteWithFeedback(kSdoRequestBase + node, kDownload2, kControlword, 0, 0x0086)) {
    PrintFailure("write error 0x6040, 0x00, 0x0086", LineEnd::kNewline);
    return false;
  }
  if (!SdoWriteWithFeedback(kSdoRequestBase + node, kDownload2, kControlword, 0, 0x000F)) {
    PrintFailure("write error 0x6040, 0x00, 0x000F", LineEnd::kNewline);
    return false;
  }
  return true;
}

bool KincoDriver::ResetEmergencyStatus(unsigned char node) {
  static const SdoStep kSteps[] = {
      {kDownload2, kControlword, 0, 0x0000, "write error 0x6040, 0x00, 0x0000"},
      {kDownload2, kControlword, 0, 0x0006, "write error 0x6040, 0x00, 0x0006"},
      {kDownload2, kControlword, 0, 0x000F, "write error 0x6040, 0x00, 0x000F"},
  };
  for (const SdoStep& step : kSteps) {
    if (!SdoWriteWithFeedback(kSdoRequestBase + node, step.command, step.index, step.subindex, step.value)) {
      PrintFailure(step.failure, LineEnd::kNewline);
      return false;
    }
  }
  return true;
}

bool KincoDriver::CheckReportPeriod(unsigned char node) { return GetTpdo0Period(node) == g_period; }

bool KincoDriver::SaveAllParams(unsigned char) { return true; }

unsigned int KincoDriver::GetNumberOfPulsesPerRevolution() {
  return static_cast<unsigned int>(encoder_resolution & 0xFFFFFFFFu);
}
