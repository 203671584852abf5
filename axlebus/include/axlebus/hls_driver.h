// HLS servo drivers: axes 0 and 1, profile velocity mode, set-points × (−10) and speeds
// read back negated, plus parameter access (currents, control-loop gains) through the
// SDO channel of node 0.
#pragma once

#include "axlebus/driver_common.h"

class HlsDriver : public DriverCommon {
 public:
  explicit HlsDriver(char const* device);

  using DriverCommon::GetSpeed;
  using DriverCommon::Init;
  using DriverCommon::SetSpeed;

  bool ActiveNode(unsigned char node) override;
  bool ResetNode(unsigned char node) override;  // sends nothing
  void StartAllNode() override;                 // sends nothing
  unsigned short SetSpeedMode(unsigned char node) override;
  unsigned short EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) override;
  // rpm × (−10), held in the 32-bit range.
  bool SetSpeed(unsigned char node, int rpm) override;
  // Decodes one position report of axis 0 or 1; another identifier, or a report of fewer
  // than 4 bytes, is consumed and leaves the outputs as they were.
  bool GetSpeed(unsigned char& node, double& rpm, int& encoder) override;
  bool CheckStatus(unsigned char node) override;
  bool SaveAllParams(unsigned char node) override;  // sends nothing
  unsigned int GetNumberOfPulsesPerRevolution() override;
  // NMT start to node 2; the arguments are not used.
  bool Init(unsigned char node_l, unsigned char node_r, unsigned short period) override;

  // Parameter `addr` of `node` lives at index (node × 0x1000 + addr) of COB-ID 0x600.
  int WriteParam(unsigned char node, unsigned short addr, unsigned char size_code, unsigned int value);
  int ReadParam(unsigned char node, unsigned short addr, unsigned int* value);
  unsigned short SetMotorCurrent(unsigned char node, unsigned int current, unsigned int max_current);
  unsigned short SetPIDParam(unsigned char node, unsigned int p, unsigned int i, unsigned int d);
  unsigned short GetPIDParam(unsigned char node, unsigned int* p, unsigned int* i, unsigned int* d);
};
