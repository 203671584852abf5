// A driver that only logs its calls and returns fixed values: exercises the driver
// interface without drives. It still opens the CAN interface like every driver.
#pragma once

#include "axlebus/driver_common.h"

class FakeDriver : public DriverCommon {
 public:
  explicit FakeDriver(char const* device);

  using DriverCommon::Init;

  bool ActiveNode(unsigned char node) override;
  bool ResetNode(unsigned char node) override;
  void StartNode(unsigned char node) override;
  void StartAllNode() override;
  unsigned short SetSpeedMode(unsigned char node) override;
  unsigned short EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) override;
  bool SetSpeed(unsigned char node, int rpm) override;
  bool SetSpeed(unsigned char node, int rpm_l, int rpm_r) override;
  bool SetSpeed(unsigned char node, int rpm_l_front, int rpm_r_front, int rpm_l_rear, int rpm_r_rear) override;
  bool GetSpeed(unsigned char& node, double& rpm, int& encoder) override;
  bool GetSpeed(unsigned char& node, double& rpm_l, int& encoder_l, double& rpm_r, int& encoder_r) override;
  bool GetSpeed(unsigned char& node, double& rpm_l_front, int& encoder_l_front, double& rpm_r_front,
                int& encoder_r_front, double& rpm_l_rear, int& encoder_l_rear, double& rpm_r_rear,
                int& encoder_r_rear) override;
  bool CheckStatus(unsigned char node) override;
  bool SaveAllParams(unsigned char node) override;
  unsigned short GetTpdo0Period(unsigned char node) override;
  unsigned int GetNumberOfPulsesPerRevolution() override;
  bool Init(unsigned char node_l, unsigned char node_r, unsigned short period) override;

  int WriteParam(unsigned char node, unsigned short fn_addr, unsigned char size_code, unsigned int value);
  int ReadParam(unsigned char node, unsigned short fn_addr, unsigned int* value);

  unsigned short reported_period = 0;
};
