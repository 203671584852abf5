// CANopen services shared by every make of drive (NMT, expedited SDO, report period,
// heartbeat producer) and the virtual driver interface the node programs call.
#pragma once

#include <climits>
#include <cstddef>

#include "axlebus/canopen.h"
#include "axlebus/driver_can.h"
#include "axlebus/rate_limited_warning.h"

class DriverCommon : public DriverCan {
 public:
  explicit DriverCommon(char const* device);
  virtual ~DriverCommon();

  // --- driver interface, in slot order ---
  // True when the node answers an upload of its controlword (0x6040, 0x00).
  virtual bool IsActived(unsigned char node);
  virtual bool ActiveNode(unsigned char node) = 0;
  // NMT reset node, 10 ms, NMT enter pre-operational.
  virtual bool ResetNode(unsigned char node);
  virtual void StartNode(unsigned char node);
  virtual void StartAllNode();
  // Configuration operations return the number of unconfirmed steps; 0 is success.
  virtual unsigned short SetSpeedMode(unsigned char node) = 0;
  virtual unsigned short EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) = 0;
  virtual bool SetSpeed(unsigned char node, int rpm);
  virtual bool SetSpeed(unsigned char node, int rpm_l, int rpm_r);
  virtual bool SetSpeed(unsigned char node, int rpm_l_front, int rpm_r_front, int rpm_l_rear, int rpm_r_rear);
  virtual bool GetSpeed(unsigned char& node, double& rpm, int& encoder);
  virtual bool GetSpeed(unsigned char& node, double& rpm_l, int& encoder_l, double& rpm_r, int& encoder_r);
  virtual bool GetSpeed(unsigned char& node, double& rpm_l_front, int& encoder_l_front, double& rpm_r_front,
                        int& encoder_r_front, double& rpm_l_rear, int& encoder_l_rear, double& rpm_r_rear,
                        int& encoder_r_rear);
  virtual bool CheckStatus(unsigned char node) = 0;
  virtual bool ClearDriverError(unsigned char node);
  virtual bool ResetEmergencyStatus(unsigned char node);
  virtual bool CheckReportPeriod(unsigned char node);
  virtual bool SaveAllParams(unsigned char node) = 0;
  // Event timer of the first transmit PDO (0x1800, 0x05) in ms; 0 without a usable answer.
  virtual unsigned short GetTpdo0Period(unsigned char node);
  // Producer heartbeat time (0x1017, 0x00), unconfirmed.
  virtual bool SetHeartbeatPacket(unsigned char node, unsigned short time_ms);
  virtual unsigned int GetNumberOfPulsesPerRevolution() = 0;
  virtual bool Init(unsigned char node, unsigned short period);
  virtual bool Init(unsigned char node_l, unsigned char node_r, unsigned short period);

  // --- services ---
  bool WriteData(unsigned int id, unsigned char const* data, unsigned char len);
  bool ReadData(CanFrame& frame);
  // Oldest queued frame; on an empty queue id and len become 0, data is untouched.
  bool ReadData(unsigned int* id, unsigned char* data, unsigned char* len);
  int CanDelayMs(unsigned int ms);
  // One SDO request to `cob_id` (0x600 + node); no answer awaited.
  bool SdoWrite(unsigned int cob_id, unsigned char command, unsigned short index, unsigned char subindex,
                unsigned int data);
  // Unpacks the oldest queued frame as an SDO; all zeros on an empty queue.
  void SdoRead(unsigned int* cob_id, unsigned char* command, unsigned short* index, unsigned char* subindex,
               unsigned int* data);
  // Confirmed exchange: one request, 5 ms, the answer judged by its command specifier.
  bool SdoWriteWithFeedback(unsigned int cob_id, unsigned char command, unsigned short index, unsigned char subindex,
                            unsigned int data);
  bool SdoWriteWithFeedbackData(unsigned int cob_id, unsigned char command, unsigned short index,
                                unsigned char subindex, unsigned int data, unsigned int* answer);

  unsigned short pdo_period = 10;

 protected:
  // One confirmed download of a configuration sequence and the line printed when the
  // drive does not confirm it.
  struct SdoStep {
    unsigned char command;
    unsigned short index;
    unsigned char subindex;
    unsigned int value;
    const char* failure;
  };
  enum class LineEnd { kNewline, kNone };
  // Runs every step to 0x600 + node, whatever happened to the ones before; each
  // unconfirmed step prints its line on standard output. Returns the number of failures.
  unsigned short RunSdoSteps(unsigned char node, const SdoStep* steps, std::size_t count, LineEnd end);
  template <std::size_t N>
  unsigned short RunSdoSteps(unsigned char node, const SdoStep (&steps)[N], LineEnd end) {
    return RunSdoSteps(node, steps, N, end);
  }
  // Prints a failed-write line on standard output, with or without a line break.
  static void PrintFailure(const char* line, LineEnd end);
  // Installs the single receive filter {id, 0x7FF}.
  void FilterOnly(unsigned int id);
  // True when a position report holds the `needed` bytes its make reads. A shorter one
  // is to be dropped (as CANopen drops a PDO shorter than its mapping) and treated like a
  // frame of another identifier; it is reported through `short_reports`.
  bool CarriesReport(const CanFrame& frame, unsigned char needed);
  axlebus::RateLimitedWarning short_reports;
  // Motor speed from a position report: the wrapping change since `last` over one nominal
  // report period, in rpm. Stores `position` as the new `last`.
  double ReportedRpm(int position, int& last, double counts_per_rev) const;
  // The fault check of Kinco and HLS drives: up to ten uploads of 0x603F (sent with
  // specifier 0x43), 100 ms apart, judging whatever frame is queued first.
  enum class ErrorCode { kNone, kFault, kUnknown };
  ErrorCode CheckErrorCode(unsigned char node);
};

// A speed as the drive's integer: truncated toward zero and held inside [lo, hi], so a
// set-point beyond what the drive can hold goes out as its limit, never as an undefined
// conversion (which wraps to the opposite sign on x86). Not a number is 0: stand still.
inline int TruncateToRange(double value, int lo = INT_MIN, int hi = INT_MAX) {
  if (value != value) return 0;
  if (value <= lo) return lo;
  if (value >= hi) return hi;
  return static_cast<int>(value);
}
// Signed difference of two 32-bit positions, wrapping like the counters do.
inline int WrappingDelta(int now, int before) {
  return static_cast<int>(static_cast<unsigned int>(now) - static_cast<unsigned int>(before));
}
// Signed 32-bit little-endian value from four bytes.
inline int LittleEndian32(const unsigned char* bytes) { return canopen::LittleSigned32(bytes); }
inline void PutLittleEndian32(unsigned char* bytes, int value) {
  const auto v = static_cast<unsigned int>(value);
  bytes[0] = static_cast<unsigned char>(v);
  bytes[1] = static_cast<unsigned char>(v >> 8);
  bytes[2] = static_cast<unsigned char>(v >> 16);
  bytes[3] = static_cast<unsigned char>(v >> 24);
}
