#include "axlebus/driver_common.h"

#include <linux/can.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "axlebus/logger.h"

using namespace canopen;

namespace {

bool Confirms(unsigned char request, unsigned char answer) {
  switch (request) {
    case kDownload1:
    case kDownload2:
    case kDownload3:
    case kDownload4: return answer == kDownloadConfirmed;
    case kUpload: return (answer & 0xF3) == kUploadAnswer4;
    default: return false;
  }
}

}  // namespace

DriverCommon::DriverCommon(char const* device) : DriverCan(device) {}

DriverCommon::~DriverCommon() = default;

bool DriverCommon::WriteData(unsigned int id, unsigned char const* data, unsigned char len) {
  return CanWrite(id, data, len);
}

bool DriverCommon::ReadData(CanFrame& frame) { return GetCanFrame(frame); }

bool DriverCommon::ReadData(unsigned int* id, unsigned char* data, unsigned char* len) {
  CanFrame frame{};
  if (!GetCanFrame(frame)) {
    *id = 0;
    *len = 0;
    return false;
  }
  *id = frame.can_id;
  std::memcpy(data, frame.data, frame.len > 8 ? 8 : frame.len);
  *len = frame.len;
  return true;
}

int DriverCommon::CanDelayMs(unsigned int ms) { return usleep(ms * 1000); }

bool DriverCommon::SdoWrite(unsigned int cob_id, unsigned char command, unsigned short index, unsigned char subindex,
                            unsigned int data) {
  const unsigned char frame[8] = {command,
                                  static_cast<unsigned char>(index & 0xFF),
                                  static_cast<unsigned char>(index >> 8),
                                  subindex,
                                  static_cast<unsigned char>(data & 0xFF),
                                  static_cast<unsigned char>((data >> 8) & 0xFF),
                                  static_cast<unsigned char>((data >> 16) & 0xFF),
                                  static_cast<unsigned char>((data >> 24) & 0xFF)};
  return WriteData(cob_id, frame, sizeof(frame));
}

void DriverCommon::SdoRead(unsigned int* cob_id, unsigned char* command, unsigned short* index, unsigned char* subindex,
                           unsigned int* data) {
  CanFrame frame{};
  if (!GetCanFrame(frame)) frame = CanFrame{};
  unsigned char bytes[8] = {};
  std::memcpy(bytes, frame.data, frame.len > 8 ? 8 : frame.len);
  *cob_id = frame.can_id;
  *command = bytes[0];
  *index = static_cast<unsigned short>(bytes[1] | (bytes[2] << 8));
  *subindex = bytes[3];
  *data = static_cast<unsigned int>(bytes[4]) | (static_cast<unsigned int>(bytes[5]) << 8) |
          (static_cast<unsigned int>(bytes[6]) << 16) | (static_cast<unsigned int>(bytes[7]) << 24);
}

bool DriverCommon::SdoWriteWithFeedback(unsigned int cob_id, unsigned char command, unsigned short index,
                                        unsigned char subindex, unsigned int data) {
  unsigned int answer = 0;
  return SdoWriteWithFeedbackData(cob_id, command, index, subindex, data, &answer);
}

bool DriverCommon::SdoWriteWithFeedbackData(unsigned int cob_id, unsigned char command, unsigned short index,
                                            unsigned char subindex, unsigned int data, unsigned int* answer) {
  const can_filter only_answer{cob_id - 0x80, CAN_SFF_MASK};
  CanFiltersConfig(&only_answer, sizeof(only_answer));
  ClearReadQueue();
  SdoWrite(cob_id, command, index, subindex, data);
  CanDelayMs(5);
  unsigned int answer_id = 0;
  unsigned char answer_command = 0;
  unsigned short answer_index = 0;
  unsigned char answer_subindex = 0;
  SdoRead(&answer_id, &answer_command, &answer_index, &answer_subindex, answer);
  ClearCanFilterRules();
  return Confirms(command, answer_command);
}

unsigned short DriverCommon::GetTpdo0Period(unsigned char node) {
  const can_filter only_answer{kSdoAnswerBase + node, CAN_SFF_MASK};
  CanFiltersConfig(&only_answer, sizeof(only_answer));
  ClearReadQueue();
  SdoWrite(kSdoRequestBase + node, kUpload, 0x1800, 5, 0);
  CanDelayMs(5);
  unsigned int id = 0;
  unsigned char command = 0;
  unsigned short index = 0;
  unsigned char subindex = 0;
  unsigned int value = 0;
  SdoRead(&id, &command, &index, &subindex, &value);
  ClearCanFilterRules();
  if ((command & 0xF7) == kUploadAnswer4) return static_cast<unsigned short>(value & 0xFFFF);
  return 0;
}

bool DriverCommon::IsActived(unsigned char node) {
  const can_filter only_answer{kSdoAnswerBase + node, CAN_SFF_MASK};
  CanFiltersConfig(&only_answer, sizeof(only_answer));
  bool answered = SdoWriteWithFeedback(kSdoRequestBase + node, kUpload, 0x6040, 0, 0);
  ClearCanFilterRules();
  return answered;
}

bool DriverCommon::ResetNode(unsigned char node) {
  const unsigned char reset[2] = {kNmtReset, node};
  if (!WriteData(kNmtId, reset, sizeof(reset))) {
    AXLEBUS_LOG_WARN("failed to reset node{}", node);
    return false;
  }
  AXLEBUS_LOG_INFO("reset node id = {}", node);
  CanDelayMs(10);
  const unsigned char preop[2] = {kNmtPreOperational, node};
  if (WriteData(kNmtId, preop, sizeof(preop))) {
    AXLEBUS_LOG_INFO("init node id = {}", node);
    return true;
  }
  AXLEBUS_LOG_WARN("failed to init node{}", node);
  return false;
}

void DriverCommon::StartNode(unsigned char node) {
  const unsigned char start[2] = {kNmtStart, node};
  if (!WriteData(kNmtId, start, sizeof(start))) AXLEBUS_LOG_ERROR("failed to start node{}", node);
}

void DriverCommon::StartAllNode() { StartNode(0); }

bool DriverCommon::SetSpeed(unsigned char, int) { return false; }
bool DriverCommon::SetSpeed(unsigned char, int, int) { return false; }
bool DriverCommon::SetSpeed(unsigned char, int, int, int, int) { return false; }
bool DriverCommon::GetSpeed(unsigned char&, double&, int&) { return false; }
bool DriverCommon::GetSpeed(unsigned char&, double&, int&, double&, int&) { return false; }
bool DriverCommon::GetSpeed(unsigned char&, double&, int&, double&, int&, double&, int&, double&, int&) {
  return false;
}
bool DriverCommon::ClearDriverError(unsigned char) { return false; }
bool DriverCommon::ResetEmergencyStatus(unsigned char) { return false; }
bool DriverCommon::CheckReportPeriod(unsigned char) { return false; }

bool DriverCommon::SetHeartbeatPacket(unsigned char node, unsigned short time_ms) {
  return SdoWrite(kSdoRequestBase + node, kDownload2, 0x1017, 0, time_ms);
}

unsigned short DriverCommon::RunSdoSteps(unsigned char node, const SdoStep* steps, std::size_t count, LineEnd end) {
  unsigned short failures = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const SdoStep& step = steps[i];
    if (!SdoWriteWithFeedback(kSdoRequestBase + node, step.command, step.index, step.subindex, step.value)) {
      PrintFailure(step.failure, end);
      ++failures;
    }
  }
  return failures;
}

void DriverCommon::PrintFailure(const char* line, LineEnd end) {
  if (end == LineEnd::kNewline) std::puts(line);
  else std::fputs(line, stdout);
  std::fflush(stdout);
}

void DriverCommon::FilterOnly(unsigned int id) {
  const can_filter only{id, CAN_SFF_MASK};
  CanFiltersConfig(&only, sizeof(only));
}

bool DriverCommon::CarriesReport(const CanFrame& frame, unsigned char needed) {
  if (frame.len >= needed) return true;
  short_reports.Warn("position report 0x{:03X} of {} bytes is shorter than the {} it carries; ignored", frame.can_id,
                     static_cast<unsigned>(frame.len), static_cast<unsigned>(needed));
  return false;
}

double DriverCommon::ReportedRpm(int position, int& last, double counts_per_rev) const {
  const int delta = WrappingDelta(position, last);
  last = position;
  return static_cast<double>(delta) / counts_per_rev / static_cast<double>(pdo_period) * 60 * 1000;
}

DriverCommon::ErrorCode DriverCommon::CheckErrorCode(unsigned char node) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    SdoWrite(kSdoRequestBase + node, kUploadAnswer4, 0x603F, 0, 0);
    CanDelayMs(100);
    unsigned int id = 0, code = 0;
    unsigned char command = 0, subindex = 0;
    unsigned short index = 0;
    SdoRead(&id, &command, &index, &subindex, &code);
    AXLEBUS_LOG_INFO("node:{} get frame can_id:0x{:x} read_index:0x{:x}", node, id, index);
    if (id == 0) return ErrorCode::kUnknown;  // nothing queued
    if (id != kSdoAnswerBase + node || index != 0x603F) continue;
    if (code == 0) {
      AXLEBUS_LOG_INFO("node:{} motor no error", node);
      return ErrorCode::kNone;
    }
    AXLEBUS_LOG_ERROR("node:{} motor has error {:x}", node, code);
    return ErrorCode::kFault;
  }
  return ErrorCode::kUnknown;
}

bool DriverCommon::Init(unsigned char, unsigned short) { return true; }
bool DriverCommon::Init(unsigned char, unsigned char, unsigned short) { return true; }
