// ZL dual-motor servo driver: one node, two motors (subindex 1 left, 2 right), profile
// velocity mode, one frame carries both set-points and one frame both positions.
#pragma once

#include "axlebus/driver_common.h"

class ZlDriver : public DriverCommon {
 public:
  explicit ZlDriver(char const* device);

  using DriverCommon::GetSpeed;
  using DriverCommon::SetSpeed;

  // Reads the error code and resets a pending fault. True unless a fault was seen and its
  // reset was not confirmed.
  bool ActiveNode(unsigned char node) override;
  unsigned short SetSpeedMode(unsigned char node) override;
  unsigned short EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) override;
  bool SetSpeed(unsigned char node, int rpm_l, int rpm_r) override;
  // Decodes one position frame (identifier 0x181); `node` is never written. Another
  // identifier, or a frame of fewer than 8 bytes, is consumed: false, outputs untouched.
  bool GetSpeed(unsigned char& node, double& rpm_l, int& encoder_l, double& rpm_r, int& encoder_r) override;
  bool CheckStatus(unsigned char node) override;
  bool SaveAllParams(unsigned char node) override;
  unsigned int GetNumberOfPulsesPerRevolution() override;

  // Current limits of both motors; the number of unconfirmed writes.
  unsigned short SetMotorCurrent(unsigned char node);
};
