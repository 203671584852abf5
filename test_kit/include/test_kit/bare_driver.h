// The smallest concrete driver for tests and benchmarks: every slot a make must supply
// does nothing, so the base behaviour of the CANopen services shows.
#pragma once

#include "axlebus/driver_common.h"

namespace axlebus_test {

class BareDriver : public DriverCommon {
 public:
  using DriverCommon::DriverCommon;
  bool ActiveNode(unsigned char) override { return true; }
  unsigned short SetSpeedMode(unsigned char) override { return 0; }
  unsigned short EnableSpeedModeAndPdoMode(unsigned char, unsigned short) override { return 0; }
  bool CheckStatus(unsigned char) override { return true; }
  bool SaveAllParams(unsigned char) override { return true; }
  unsigned int GetNumberOfPulsesPerRevolution() override { return 0; }
};

}  // namespace axlebus_test
