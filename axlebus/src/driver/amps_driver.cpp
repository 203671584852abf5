#include "axlebus/amps_driver.h"

using namespace canopen;

namespace {

// Last positions of nodes 1 and 2, shared by every AMPSDriver of the process.
int g_last_position[3] = {0, 0, 0};

constexpr unsigned int kCountsPerRevolution = 4096;
constexpr int kSetPointMin = -32768;
constexpr int kSetPointMax = 32767;

}  // namespace

AMPSDriver::AMPSDriver(char const* device) : DriverCommon(device) {}

bool AMPSDriver::Nothing(unsigned char) { return true; }
bool AMPSDriver::ActiveNode(unsigned char node) { return Nothing(node); }
bool AMPSDriver::CheckStatus(unsigned char node) { return Nothing(node); }
bool AMPSDriver::SaveAllParams(unsigned char node) { return Nothing(node); }

bool AMPSDriver::Init(unsigned char node_a, unsigned char node_b, unsigned short period) {
  EnableSpeedModeAndPdoMode(node_a, period);
  EnableSpeedModeAndPdoMode(node_b, period);
  const can_filter reports[2] = {{kTpdo1Base + node_a, CAN_SFF_MASK}, {kTpdo1Base + node_b, CAN_SFF_MASK}};
  CanFiltersConfig(reports, sizeof(reports));
  ClearReadQueue();
  return true;
}

unsigned short AMPSDriver::SetSpeedMode(unsigned char node) {
  static const SdoStep kSteps[] = {
      {kDownload1, 0x6060, 0x00, 3, "write error 0x6060, 0x00, 0x03"},
      {kDownload2, 0x6040, 0x00, 0x000F, "write error 0x6040, 0x00, 0x000F"},
  };
  FilterOnly(kSdoAnswerBase + node);
  return RunSdoSteps(node, kSteps, LineEnd::kNone);
}

unsigned short AMPSDriver::EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) {
  pdo_period = period;
  unsigned short failures = SetSpeedMode(node);
  const SdoStep steps[] = {
      {kDownload2, 0x1800, 0x03, period, "write error 0x1800, 0x03, period"},
      {kDownload1, 0x4700, 0x01, 1, "write error 0x4700, 0x01, 1"},
  };
  FilterOnly(kSdoAnswerBase + node);
  failures += RunSdoSteps(node, steps, LineEnd::kNone);
  return failures;
}

bool AMPSDriver::SetSpeed(unsigned char node, int rpm) {
  // 0x2FF0:09 is a signed 16-bit rpm and the two-byte command hands the drive the low half
  // of the value: beyond that range it would turn the wheel the other way, so it goes out
  // as the range's limit.
  const int set_point = TruncateToRange(rpm, kSetPointMin, kSetPointMax);
  // The write's own result: a set-point that never left is not reported as sent.
  return SdoWrite(kSdoRequestBase + node, kDownload2, 0x2FF0, 9, static_cast<unsigned int>(set_point));
}

bool AMPSDriver::GetSpeed(unsigned char& node, double& rpm, int& encoder) {
  CanFrame frame{};
  if (!GetCanFrame(frame)) {
    node = 0;
    rpm = 0.0;
    encoder = 0;
    return false;
  }
  if (frame.can_id != kTpdo1Base + 1 && frame.can_id != kTpdo1Base + 2) return true;
  if (!CarriesReport(frame, 8)) return true;  // as a foreign frame: outputs untouched
  node = static_cast<unsigned char>(frame.can_id - kTpdo1Base);
  encoder = LittleEndian32(frame.data + 4);
  rpm = ReportedRpm(encoder, g_last_position[node], kCountsPerRevolution);
  return true;
}

unsigned int AMPSDriver::GetNumberOfPulsesPerRevolution() { return kCountsPerRevolution; }
