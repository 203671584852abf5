// Runs every operation of the logging driver once, for the log-level test.
#include "axlebus/fake_driver.h"

int main(int argc, char** argv) {
  FakeDriver driver(argc > 1 ? argv[1] : "can0");
  unsigned char node = 0;
  double a = 0, b = 0, c = 0, d = 0;
  int ea = 0, eb = 0, ec = 0, ed = 0;
  unsigned int value = 0;
  driver.Init(1, 2, 10);
  driver.ResetNode(1);
  driver.StartAllNode();
  driver.ActiveNode(1);
  driver.SetSpeedMode(1);
  driver.EnableSpeedModeAndPdoMode(1, 20);
  driver.CheckStatus(1);
  driver.GetTpdo0Period(1);
  driver.GetNumberOfPulsesPerRevolution();
  driver.SetSpeed(1, 5);
  driver.SetSpeed(1, 5, 6);
  driver.SetSpeed(1, 5, 6, 7, 8);
  driver.GetSpeed(node, a, ea);
  driver.GetSpeed(node, a, ea, b, eb);
  driver.GetSpeed(node, a, ea, b, eb, c, ec, d, ed);
  driver.SaveAllParams(1);
  driver.WriteParam(1, 0x2002, 0x2B, 7);
  driver.ReadParam(1, 0x2002, &value);
  return 0;
}
