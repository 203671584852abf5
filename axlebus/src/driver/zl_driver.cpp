#include "axlebus/zl_driver.h"

#include <cstdio>

#include "axlebus/logger.h"

using namespace canopen;

namespace {

// Last positions of the left and right motor, shared by every ZlDriver of the process.
int g_last_left = 0;
int g_last_right = 0;

constexpr unsigned int kCountsPerRevolution = 4096;
constexpr unsigned int kPositionId = Tpdo1Id(1);  // both motors report from node 1

}  // namespace

ZlDriver::ZlDriver(char const* device) : DriverCommon(device) {}

bool ZlDriver::ActiveNode(unsigned char node) {
  FilterOnly(kSdoAnswerBase + node);
  ClearReadQueue();
  SdoWrite(kSdoRequestBase + node, kUploadAnswer4, 0x603F, 0, 0);
  CanDelayMs(5);
  unsigned int id = 0, code = 0;
  unsigned char command = 0, subindex = 0;
  unsigned short index = 0;
  SdoRead(&id, &command, &index, &subindex, &code);
  bool ok = true;
  if (index == 0x603F) {
    if (code != 0) {
      std::fprintf(stderr, "MotorError!! Code = 0x%08X\n", code);
      std::puts("Clean motor error now");
      if (!SdoWriteWithFeedback(kSdoRequestBase + node, kDownload2, 0x6040, 0, 0x80)) {
        PrintFailure("write error  0x6040, 0x00, 0x80", LineEnd::kNewline);
        ok = false;  // the fault is still there: the node is not active
      }
    } else {
      std::puts("Motor has no error");
    }
    std::fflush(stdout);
  }
  ClearCanFilterRules();
  return ok;
}

unsigned short ZlDriver::SetSpeedMode(unsigned char node) {
  static const SdoStep kSteps[] = {
      {kDownload2, 0x200F, 0x00, 0, "write error  0x200F, 0x00, 0x00"},
      {kDownload1, 0x6060, 0x00, 3, "write error 0x6060, 0x00, 0x03"},
      {kDownload4, 0x6083, 0x01, 0, "write error 0x6083, 0x01, 0x00"},
      {kDownload4, 0x6083, 0x02, 0, "write error 0x6083, 0x02, 0x00"},
      {kDownload4, 0x6084, 0x01, 0, "write error 0x6084, 0x01, 0x00"},
      {kDownload4, 0x6084, 0x02, 0, "write error 0x6084, 0x02, 0x00"},
      {kDownload2, 0x6040, 0x00, 0x0006, "write error 0x6040, 0x00, 0x0006"},
      {kDownload2, 0x6040, 0x00, 0x0007, "write error 0x6040, 0x00, 0x0007"},
      {kDownload2, 0x6040, 0x00, 0x000F, "write error 0x6040, 0x00, 0x000F"},
  };
  return RunSdoSteps(node, kSteps, LineEnd::kNewline);
}

unsigned short ZlDriver::SetMotorCurrent(unsigned char node) {
  static const SdoStep kSteps[] = {
      {kDownload2, 0x2012, 0x01, 200, "write error  0x2012, 0x01, 200"},
      {kDownload2, 0x2012, 0x02, 200, "write error  0x2012, 0x02, 200"},
      {kDownload2, 0x2014, 0x01, 150, "write error  0x2014, 0x01, 150"},
      {kDownload2, 0x2014, 0x02, 150, "write error  0x2014, 0x02, 150"},
      {kDownload2, 0x2015, 0x01, 300, "write error  0x2015, 0x01, 300"},
      {kDownload2, 0x2015, 0x02, 300, "write error  0x2015, 0x02, 300"},
      {kDownload2, 0x2016, 0x01, 300, "write error  0x2016, 0x01, 300"},
      {kDownload2, 0x2016, 0x02, 300, "write error  0x2016, 0x02, 300"},
  };
  return RunSdoSteps(node, kSteps, LineEnd::kNewline);
}

unsigned short ZlDriver::EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) {
  pdo_period = period;
  unsigned short failures = SetMotorCurrent(node);
  failures += SetSpeedMode(node);
  const unsigned int n = node;
  const SdoStep steps[] = {
      {kDownload4, 0x1400, 0x01, 0x80000200u + n, "write error 0x1400, 0x01, 0x80000200 + node_id"},
      {kDownload1, 0x1600, 0x00, 0, "write error 0x1600, 0x00, 0"},
      {kDownload4, 0x1600, 0x01, 0x60FF0120, "write error 0x1600, 0x01, 0x60FF0120"},
      {kDownload4, 0x1600, 0x02, 0x60FF0220, "write error 0x1600, 0x02, 0x60FF0220"},
      {kDownload1, 0x1600, 0x00, 2, "write error 0x1600, 0x00, 0x02"},
      {kDownload4, 0x1400, 0x01, 0x00000200u + n, "write error 0x1400, 0x01, 0x00000200 + node_id"},
      {kDownload4, 0x1800, 0x01, 0x80000180u + n, "write error 0x1800, 0x01, 0x80000180 + node_id"},
      {kDownload4, 0x1801, 0x01, 0x80000280u + n, "write error 0x1801, 0x01, 0x80000280 + node_id"},
      {kDownload4, 0x1802, 0x01, 0x80000380u + n, "write error 0x1802, 0x01, 0x80000380 + node_id"},
      {kDownload4, 0x1803, 0x01, 0x80000480u + n, "write error 0x1803, 0x01, 0x80000480 + node_id"},
      {kDownload1, 0x1A00, 0x00, 0, "write error 0x1A00, 0x00, 0x00"},
      {kDownload4, 0x1A00, 0x01, 0x60640120, "write error 0x1A00, 0x01, 0x60640120"},
      {kDownload4, 0x1A00, 0x02, 0x60640220, "write error 0x1A00, 0x02, 0x60640220"},
      {kDownload1, 0x1A00, 0x00, 2, "write error 0x1A00, 0x00, 0x02"},
      {kDownload1, 0x1800, 0x02, 0xFF, "write error 0x1800, 0x02, 0xFF"},
      {kDownload2, 0x1800, 0x05, period * 2u, "write error 0x1800, 0x05, period*2"},
      {kDownload4, 0x1800, 0x01, 0x00000180u + n, "write error 0x1800, 0x01, 0x00000180 + node_id"},
      {kDownload1, 0x1A03, 0x00, 0, "write error 0x1A03, 0x00, 0x00"},
      {kDownload4, 0x1A03, 0x01, 0x603F0020, "write error 0x1A03, 0x01, 0x603F0020"},
      {kDownload4, 0x1A03, 0x02, 0x60410020, "write error 0x1A03, 0x02, 0x60410020"},
      {kDownload1, 0x1A03, 0x00, 2, "write error 0x1A03, 0x00, 0x02"},
      {kDownload1, 0x1803, 0x02, 0xFF, "write error 0x1803, 0x02, 0xFF"},
      {kDownload2, 0x1803, 0x05, 4000, "write error 0x1803, 0x05, 2000*2"},
      {kDownload4, 0x1803, 0x01, 0x00000480u + n, "write error 0x1803, 0x01, 0x00000480 + node_id"},
  };
  failures += RunSdoSteps(node, steps, LineEnd::kNewline);
  ClearReadQueue();
  SetHeartbeatPacket(node, 2000);
  return failures;
}

bool ZlDriver::SetSpeed(unsigned char node, int rpm_l, int rpm_r) {
  unsigned char data[8];
  PutLittleEndian32(data, rpm_l);
  PutLittleEndian32(data + 4, rpm_r);
  return WriteData(kRpdo1Base + node, data, sizeof(data));
}

bool ZlDriver::GetSpeed(unsigned char&, double& rpm_l, int& encoder_l, double& rpm_r, int& encoder_r) {
  CanFrame frame{};
  if (!GetCanFrame(frame)) return false;
  if (frame.can_id != kPositionId) return false;
  if (!CarriesReport(frame, 8)) return false;  // as a foreign frame: outputs untouched
  encoder_l = LittleEndian32(frame.data);
  encoder_r = LittleEndian32(frame.data + 4);
  rpm_l = ReportedRpm(encoder_l, g_last_left, kCountsPerRevolution);
  rpm_r = ReportedRpm(encoder_r, g_last_right, kCountsPerRevolution);
  return true;
}

bool ZlDriver::CheckStatus(unsigned char node) {
  FilterOnly(kTpdo1Base + node);
  ClearReadQueue();
  bool works = false;
  for (int poll = 0; poll < 10 && !works; ++poll) {
    CanDelayMs(pdo_period * 10u);
    CanFrame frame{};
    works = GetCanFrame(frame) && frame.can_id == kTpdo1Base + node;
  }
  if (works) AXLEBUS_LOG_INFO("node{} motor works\n", node);
  else AXLEBUS_LOG_ERROR("node{} motor error\r\n", node);
  ClearCanFilterRules();
  return works;
}

bool ZlDriver::SaveAllParams(unsigned char node) {
  FilterOnly(kSdoAnswerBase + node);
  ClearReadQueue();
  const bool stored = SdoWriteWithFeedback(kSdoRequestBase + node, kDownload2, 0x2010, 0, 1);
  ClearCanFilterRules();
  return stored;
}

unsigned int ZlDriver::GetNumberOfPulsesPerRevolution() { return kCountsPerRevolution; }
