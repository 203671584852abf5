#include "axlebus/fake_driver.h"

#include "axlebus/logger.h"

FakeDriver::FakeDriver(char const* device) : DriverCommon(device) {}

bool FakeDriver::Init(unsigned char node_l, unsigned char, unsigned short) {
  StartNode(2);
  AXLEBUS_LOG_INFO("init node:{}", node_l);
  return true;
}

bool FakeDriver::ResetNode(unsigned char node) {
  AXLEBUS_LOG_INFO("reset node:{}", node);
  return true;
}

void FakeDriver::StartNode(unsigned char node) { AXLEBUS_LOG_INFO("start node:{}", node); }

void FakeDriver::StartAllNode() { AXLEBUS_LOG_INFO("start all node"); }

bool FakeDriver::ActiveNode(unsigned char node) {
  AXLEBUS_LOG_INFO("active node:{}", node);
  return true;
}

unsigned short FakeDriver::SetSpeedMode(unsigned char node) {
  AXLEBUS_LOG_INFO("set speed mode node:{}", node);
  return 0;
}

unsigned short FakeDriver::EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) {
  AXLEBUS_LOG_INFO("enable speed mode and pdo mode node:{} period:{}", node, period);
  reported_period = period;
  return 0;
}

bool FakeDriver::CheckStatus(unsigned char node) {
  AXLEBUS_LOG_INFO("check status node:{}", node);
  return true;
}

unsigned short FakeDriver::GetTpdo0Period(unsigned char node) {
  AXLEBUS_LOG_INFO("get tpdo0 period node:{}", node);
  return reported_period;
}

unsigned int FakeDriver::GetNumberOfPulsesPerRevolution() {
  AXLEBUS_LOG_INFO("get encoder total count");
  return 131072;
}

bool FakeDriver::SetSpeed(unsigned char node, int rpm) {
  AXLEBUS_LOG_DEBUG("set speed node:{} rpm:{}", node, rpm);
  return true;
}

bool FakeDriver::SetSpeed(unsigned char node, int rpm_l, int rpm_r) {
  AXLEBUS_LOG_DEBUG("set speed node:{} rpm_l:{} rpm_r:{}", node, rpm_l, rpm_r);
  return true;
}

bool FakeDriver::SetSpeed(unsigned char node, int lf, int rf, int lr, int rr) {
  AXLEBUS_LOG_DEBUG("set speed node:{} rpm_l_front:{} rpm_r_front:{} rpm_l_rear:{} rpm_r_rear:{}", node, lf, rf, lr,
                    rr);
  return true;
}

bool FakeDriver::GetSpeed(unsigned char& node, double& rpm, int& encoder) {
  node = static_cast<unsigned char>((node & 3) + 1);
  rpm = 100.0;
  encoder = 1000;
  AXLEBUS_LOG_DEBUG("get speed node:{} rpm:{}", node, rpm);
  return true;
}

bool FakeDriver::GetSpeed(unsigned char& node, double& rpm_l, int& encoder_l, double& rpm_r, int& encoder_r) {
  node = (node & 1) ? 3 : 1;
  rpm_l = 100.0;
  encoder_l = 1000;
  rpm_r = 200.0;
  encoder_r = 2000;
  AXLEBUS_LOG_DEBUG("get speed node:{} rpm_l:{} encoder_l:{} rpm_r:{} encoder_r:{}", node, rpm_l, encoder_l, rpm_r,
                    encoder_r);
  return true;
}

bool FakeDriver::GetSpeed(unsigned char& node, double& lf, int& elf, double& rf, int& erf, double& lr, int& elr,
                          double& rr, int& err) {
  node = 1;
  lf = 100.0, elf = 1000, rf = 200.0, erf = 2000, lr = 300.0, elr = 3000, rr = 400.0, err = 4000;
  AXLEBUS_LOG_DEBUG(
      "get speed node:{} rpm_l_front:{} encoder_l_front:{} rpm_r_front:{} encoder_r_front:{} rpm_l_rear:{} "
      "encoder_l_rear:{} rpm_r_rear:{} encoder_r_rear:{}",
      node, lf, elf, rf, erf, lr, elr, rr, err);
  return true;
}

bool FakeDriver::SaveAllParams(unsigned char) { return true; }

int FakeDriver::WriteParam(unsigned char node, unsigned short fn_addr, unsigned char size_code, unsigned int value) {
  AXLEBUS_LOG_INFO("write param node:{} fn_addr:{} size_code:{} value:{}", node, fn_addr, size_code, value);
  return 0;
}

int FakeDriver::ReadParam(unsigned char node, unsigned short fn_addr, unsigned int*) {
  AXLEBUS_LOG_INFO("read param node:{} fn_addr:{}", node, fn_addr);
  return 0;
}
