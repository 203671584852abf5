// AMPS servo drivers: one motor per node, set-points as SDO writes to 0x2FF0:09, position
// in bytes 4-7 of TPDO1; both wheels are brought up by one Init call.
#pragma once

#include "axlebus/driver_common.h"

class AMPSDriver : public DriverCommon {
 public:
  explicit AMPSDriver(char const* device);

  using DriverCommon::GetSpeed;
  using DriverCommon::Init;
  using DriverCommon::SetSpeed;

  bool ActiveNode(unsigned char node) override;  // true, sends nothing
  unsigned short SetSpeedMode(unsigned char node) override;
  unsigned short EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) override;
  // Unconfirmed SDO write of the set-point, held in -32768..32767 (the object is 16 bits);
  // true when the frame was written.
  bool SetSpeed(unsigned char node, int rpm) override;
  // Decodes one position report of node 1 or 2 (bytes 4-7); another identifier, or a
  // report of fewer than 8 bytes, is consumed and leaves the outputs as they were.
  bool GetSpeed(unsigned char& node, double& rpm, int& encoder) override;
  bool CheckStatus(unsigned char node) override;    // true, sends nothing
  bool SaveAllParams(unsigned char node) override;  // true, sends nothing
  unsigned int GetNumberOfPulsesPerRevolution() override;
  // Brings both nodes up and leaves the filters for their position reports installed.
  bool Init(unsigned char node_a, unsigned char node_b, unsigned short period) override;

 private:
  bool Nothing(unsigned char node);
};
