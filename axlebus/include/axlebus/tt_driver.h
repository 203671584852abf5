// TT servo drivers: one motor per node, activated by a vendor frame, profile velocity
// mode; set-points in 0.1 rpm (the base multiplies by ten), 32768 counts per revolution.
#pragma once

#include "axlebus/driver_common.h"

class TtDriver : public DriverCommon {
 public:
  explicit TtDriver(char const* device);

  using DriverCommon::GetSpeed;
  using DriverCommon::SetSpeed;

  bool ActiveNode(unsigned char node) override;
  unsigned short SetSpeedMode(unsigned char node) override;
  unsigned short EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) override;
  bool SetSpeed(unsigned char node, int rpm) override;
  // Decodes one position report of node 1 or 2; another identifier, or a report of fewer
  // than 4 bytes, is consumed and leaves the outputs as they were.
  bool GetSpeed(unsigned char& node, double& rpm, int& encoder) override;
  bool CheckStatus(unsigned char node) override;
  bool SaveAllParams(unsigned char node) override;
  unsigned int GetNumberOfPulsesPerRevolution() override;
};
