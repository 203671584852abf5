#include "axlebus/hls_driver.h"

#include <cstdio>

#include "axlebus/logger.h"

using namespace canopen;

namespace {

// Last positions of axes 0 and 1, shared by every HlsDriver of the process.
int g_last_position[2] = {0, 0};

constexpr unsigned int kCountsPerRevolution = 131072;
constexpr unsigned int kParamChannel = 0x600;

unsigned short ParamIndex(unsigned char node, unsigned short addr) {
  return static_cast<unsigned short>((node * 0x1000u + addr) & 0xFFFFu);
}

}  // namespace

HlsDriver::HlsDriver(char const* device) : DriverCommon(device) {}

bool HlsDriver::Init(unsigned char, unsigned char, unsigned short) {
  StartNode(2);
  return true;
}

bool HlsDriver::ResetNode(unsigned char) { return true; }

void HlsDriver::StartAllNode() {}

bool HlsDriver::ActiveNode(unsigned char node) {
  FilterOnly(kSdoAnswerBase + node);
  ClearReadQueue();
  if (CheckErrorCode(node) == ErrorCode::kNone) {
    ClearCanFilterRules();
    return true;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (SdoWriteWithFeedback(kSdoRequestBase + node, kDownload2, 0x4603, 0, 1)) {
      AXLEBUS_LOG_INFO("node:{} clear motor error success", node);
      ClearCanFilterRules();
      return true;
    }
    AXLEBUS_LOG_ERROR("node:{} clear motor err failed. Sdo write err", node);
  }
  AXLEBUS_LOG_ERROR("node:{} clear err failed", node);
  ClearCanFilterRules();
  return false;
}

unsigned short HlsDriver::SetSpeedMode(unsigned char node) {
  static const SdoStep kSteps[] = {
      {kDownload1, 0x6060, 0x00, 3, "write error 0x6060, 0x00, 0x03"},
      {kDownload4, 0x6083, 0x00, 0, "write error 0x6083, 0x00, 0x00"},
      {kDownload4, 0x6084, 0x00, 0, "write error 0x6084, 0x00, 0x00"},
      {kDownload2, 0x6040, 0x00, 0x0006, "write error 0x6040, 0x00, 0x0006"},
      {kDownload2, 0x6040, 0x00, 0x0007, "write error 0x6040, 0x00, 0x0007"},
      {kDownload2, 0x6040, 0x00, 0x000F, "write error 0x6040, 0x00, 0x000F"},
  };
  return RunSdoSteps(node, kSteps, LineEnd::kNewline);
}

unsigned short HlsDriver::EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) {
  pdo_period = period;
  unsigned short failures = SetSpeedMode(node);
  const SdoStep steps[] = {
      {kDownload1, 0x1600, 0x00, 0, "write error 0x1600, 0x00, 0"},
      {kDownload4, 0x1600, 0x01, 0x60FF0020, "write error 0x1600, 0x01, 0x60FF0020"},
      {kDownload1, 0x1600, 0x00, 1, "write error 0x1600, 0x00, 0x01"},
      {kDownload1, 0x1A00, 0x00, 0, "write error 0x1A00, 0x00, 0x00"},
      {kDownload4, 0x1A00, 0x01, 0x60630020, "write error 0x1A00, 0x01, 0x60630020"},
      {kDownload1, 0x1A00, 0x00, 1, "write error 0x1A00, 0x00, 0x01"},
      {kDownload1, 0x1800, 0x05, period, "write error 0x1800, 0x05, period"},
      {kDownload1, 0x1800, 0x03, period, "write error 0x1800, 0x03, period"},
      {kDownload1, 0x1800, 0x02, 0xFE, "write error 0x1800, 0x02, 0xFE"},
      {kDownload1, 0x1A03, 0x00, 0, "write error 0x1A03, 0x00, 0x00"},
      {kDownload4, 0x1A03, 0x01, 0x603F0010, "write error 0x1A03, 0x01, 0x603F0010"},
      {kDownload4, 0x1A03, 0x02, 0x60410010, "write error 0x1A03, 0x02, 0x60410010"},
      {kDownload1, 0x1A03, 0x00, 2, "write error 0x1A03, 0x00, 0x02"},
      {kDownload2, 0x1803, 0x05, 2000, "write error 0x1803, 0x05, 2000"},
      {kDownload2, 0x1803, 0x03, 2000, "write error 0x1803, 0x03, 2000"},
      {kDownload1, 0x1803, 0x02, 0xFE, "write error 0x1803, 0x02, 0xFE"},
  };
  failures += RunSdoSteps(node, steps, LineEnd::kNewline);
  ClearReadQueue();
  SetHeartbeatPacket(node, 2000);
  return failures;
}

bool HlsDriver::SetSpeed(unsigned char node, int rpm) {
  // In double: rpm × (−10) beyond the 32-bit range goes out as its limit, not wrapped.
  unsigned char data[4];
  PutLittleEndian32(data, TruncateToRange(static_cast<double>(rpm) * -10.0));
  return WriteData(kRpdo1Base + node, data, sizeof(data));
}

bool HlsDriver::GetSpeed(unsigned char& node, double& rpm, int& encoder) {
  CanFrame frame{};
  if (!GetCanFrame(frame)) {
    node = 0;
    rpm = 0.0;
    encoder = 0;
    return false;
  }
  if (frame.can_id != kTpdo1Base && frame.can_id != kTpdo1Base + 1) return true;
  if (!CarriesReport(frame, 4)) return true;  // as a foreign frame: outputs untouched
  const unsigned slot = frame.can_id - kTpdo1Base;
  node = static_cast<unsigned char>(slot);
  encoder = LittleEndian32(frame.data);
  rpm = -ReportedRpm(encoder, g_last_position[slot], kCountsPerRevolution);
  return true;
}

bool HlsDriver::CheckStatus(unsigned char node) {
  unsigned int status = 0;
  SdoWriteWithFeedbackData(kSdoRequestBase + node, kUpload, 0x6041, 0, 0, &status);
  AXLEBUS_LOG_INFO("node: {} check status: 0x{:x}", node, status);
  if (status == 0x37) {
    AXLEBUS_LOG_INFO("node: {} is ready", node);
    return true;
  }
  AXLEBUS_LOG_ERROR("node: {} is not ready", node);
  return false;
}

bool HlsDriver::SaveAllParams(unsigned char) { return true; }

unsigned int HlsDriver::GetNumberOfPulsesPerRevolution() { return kCountsPerRevolution; }

int HlsDriver::WriteParam(unsigned char node, unsigned short addr, unsigned char size_code, unsigned int value) {
  const unsigned short index = ParamIndex(node, addr);
  if (SdoWriteWithFeedback(kParamChannel, size_code, index, 0, value)) return 0;
  std::printf("write param: node=%d addr=0x%x value=0x%x\n", node, index, value);
  std::fflush(stdout);
  return 1;
}

int HlsDriver::ReadParam(unsigned char node, unsigned short addr, unsigned int* value) {
  const unsigned short index = ParamIndex(node, addr);
  if (SdoWriteWithFeedbackData(kParamChannel, kUpload, index, 0, 0, value)) return 0;
  std::printf("read param: node=%d addr=0x%x value=0x%x\n", node, index, *value);
  std::fflush(stdout);
  return 1;
}

unsigned short HlsDriver::SetMotorCurrent(unsigned char node, unsigned int current, unsigned int max_current) {
  AXLEBUS_LOG_INFO("node{} set current:{} max current:{}", node, current, max_current);
  return static_cast<unsigned short>(WriteParam(node, 0x2002, kDownload2, current) +
                                     WriteParam(node, 0x242A, kDownload2, max_current));
}

unsigned short HlsDriver::SetPIDParam(unsigned char node, unsigned int p, unsigned int i, unsigned int d) {
  AXLEBUS_LOG_INFO("node{} set pid p:{} i:{} d:{}", node, p, i, d);
  return static_cast<unsigned short>(WriteParam(node, 0x2300, kDownload4, p) + WriteParam(node, 0x2301, kDownload4, i) +
                                     WriteParam(node, 0x2302, kDownload4, d));
}

unsigned short HlsDriver::GetPIDParam(unsigned char node, unsigned int* p, unsigned int* i, unsigned int* d) {
  const int failures = ReadParam(node, 0x2300, p) + ReadParam(node, 0x2301, i) + ReadParam(node, 0x2302, d);
  AXLEBUS_LOG_INFO("node{} get pid p:{} i:{} d:{}", node, *p, *i, *d);
  return static_cast<unsigned short>(failures);
}
