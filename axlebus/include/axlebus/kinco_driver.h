// Kinco servo drives: one drive per wheel, manufacturer speed mode, position reports on
// TPDO1 and fault reports (error code, statusword, input word) on TPDO4.
#pragma once

#include <cstdint>

#include "axlebus/driver_common.h"

// Report period given to KincoDriver::Init, compared by CheckReportPeriod.
extern unsigned short g_period;

class KincoDriver : public DriverCommon {
 public:
  KincoDriver(char const* device, unsigned long encoder_resolution);

  using DriverCommon::GetSpeed;
  using DriverCommon::Init;
  using DriverCommon::SetSpeed;

  bool ActiveNode(unsigned char node) override;
  bool ResetNode(unsigned char node) override;  // sends nothing
  void StartAllNode() override;                 // sends nothing
  unsigned short SetSpeedMode(unsigned char node) override;
  unsigned short EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) override;
  // Target velocity in drive units: rpm × (resolution × 512 / 1875), held in the 32-bit range.
  bool SetSpeed(unsigned char node, int rpm) override;
  // Decodes one position report of wheels 1 to 4 (identifiers 0x181 to 0x184). Another
  // identifier, or a report of fewer than 4 bytes, is consumed: false, outputs zero.
  bool GetSpeed(unsigned char& node, double& rpm, int& encoder) override;
  bool CheckStatus(unsigned char node) override;
  bool ClearDriverError(unsigned char node) override;
  bool ResetEmergencyStatus(unsigned char node) override;
  bool CheckReportPeriod(unsigned char node) override;
  bool SaveAllParams(unsigned char node) override;  // sends nothing
  unsigned int GetNumberOfPulsesPerRevolution() override;
  // NMT start to node 2 (whatever `node` is), then g_period = period.
  bool Init(unsigned char node, unsigned short period) override;

  std::uint64_t encoder_resolution;
};
