// drives_demo: every make of drive brought up against its simulated drive on a user-space
// bus, driven at a set speed for one second, and read back beside the simulator's truth.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "axlebus/amps_driver.h"
#include "axlebus/hls_driver.h"
#include "axlebus/kinco_driver.h"
#include "axlebus/tt_driver.h"
#include "axlebus/user_bus.h"
#include "axlebus/zl_driver.h"
#include "drive_sim/can_hub.h"
#include "drive_sim/drive_sim.h"

namespace {

using namespace std::chrono_literals;

struct Demo {
  const char* make;
  std::vector<std::uint8_t> nodes;
  std::uint8_t node;  // the node driven
  int command;        // what SetSpeed is given
  const char* units;  // what that means at the motor
  std::function<std::unique_ptr<DriverCommon>()> create;
  std::function<int(DriverCommon&)> bring_up;
  std::function<bool(DriverCommon&, double*)> read;  // one speed report of `node`
};

double Average(DriverCommon& driver, const Demo& demo) {
  double sum = 0;
  int n = 0;
  const auto end = std::chrono::steady_clock::now() + 1s;
  driver.ClearReadQueue();
  bool first = true;
  while (std::chrono::steady_clock::now() < end) {
    double rpm = 0;
    if (!demo.read(driver, &rpm)) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (!first) sum += rpm, ++n;
    first = false;
  }
  return n ? sum / n : 0.0;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  drive_sim::CanHub hub("can0");
  std::string error;
  if (!hub.Start(&error)) {
    std::fprintf(stderr, "drives_demo: %s\n", error.c_str());
    return 1;
  }
  const std::string address = "127.0.0.1:" + std::to_string(hub.port());
  setenv(axlebus::user_bus::kHubEnv, address.c_str(), 1);
  std::printf("== user-space CAN bus \"can0\" on %s\n", address.c_str());

  auto one = [](std::uint8_t node) {
    return [node](DriverCommon& d, double* rpm) {
      unsigned char n = 0xFF;
      int counts = 0;
      return d.GetSpeed(n, *rpm, counts) && n == node;
    };
  };
  const Demo demos[] = {
      {"kinco",
       {1, 2, 3, 4},
       1,
       100,
       "100 rpm",
       [] { return std::make_unique<KincoDriver>("can0", 10000); },
       [](DriverCommon& d) {
         d.Init(1, 10);
         int failed = d.ActiveNode(1) ? 0 : 1;
         failed += d.EnableSpeedModeAndPdoMode(1, 10);
         std::this_thread::sleep_for(20ms);  // let the heartbeat write's answer pass
         d.StartNode(1);
         return failed + (d.CheckStatus(1) ? 0 : 1) + (d.CheckReportPeriod(1) ? 0 : 1);
       },
       one(1)},
      {"zl",
       {1},
       1,
       60,
       "60 rpm left, -60 rpm right",
       [] { return std::make_unique<ZlDriver>("can0"); },
       [](DriverCommon& d) {
         int failed = d.ActiveNode(1) ? 0 : 1;
         failed += d.EnableSpeedModeAndPdoMode(1, 10);
         std::this_thread::sleep_for(20ms);  // let the heartbeat write's answer pass
         d.StartNode(1);
         return failed + (d.CheckStatus(1) ? 0 : 1);
       },
       [](DriverCommon& d, double* rpm) {
         unsigned char n = 0;
         double right = 0;
         int lc = 0, rc = 0;
         return d.GetSpeed(n, *rpm, lc, right, rc);
       }},
      {"tt",
       {1, 2},
       1,
       1000,
       "100 rpm (0.1 rpm units)",
       [] { return std::make_unique<TtDriver>("can0"); },
       [](DriverCommon& d) {
         int failed = d.ActiveNode(1) ? 0 : 1;
         failed += d.EnableSpeedModeAndPdoMode(1, 10);
         std::this_thread::sleep_for(20ms);  // let the heartbeat write's answer pass
         d.StartAllNode();
         failed += d.CheckStatus(1) ? 0 : 1;
         d.ClearCanFilterRules();
         return failed;
       },
       one(1)},
      {"hls",
       {0, 1},
       0,
       100,
       "100 rpm (-1000 on the wire)",
       [] { return std::make_unique<HlsDriver>("can0"); },
       [](DriverCommon& d) {
         d.Init(0, 1, 10);
         int failed = d.ActiveNode(0) ? 0 : 1;
         failed += d.EnableSpeedModeAndPdoMode(0, 10);
         std::this_thread::sleep_for(20ms);  // let the heartbeat write's answer pass
         return failed + (d.CheckStatus(0) ? 0 : 1);
       },
       one(0)},
      {"amps",
       {1, 2},
       2,
       120,
       "120 rpm (SDO 0x2FF0:09)",
       [] { return std::make_unique<AMPSDriver>("can0"); },
       [](DriverCommon& d) {
         d.Init(1, 2, 10);
         return 0;
       },
       one(2)},
  };

  for (const Demo& demo : demos) {
    drive_sim::SimOptions options;
    options.make = drive_sim::FindMake(demo.make);
    options.nodes = demo.nodes;
    drive_sim::DriveSim sim(options, nullptr);
    if (!sim.Start(&error, &hub)) {
      std::fprintf(stderr, "drives_demo: %s\n", error.c_str());
      return 1;
    }
    std::printf("\n== %s: simulated drive(s) at node(s)", demo.make);
    for (auto n : demo.nodes) std::printf(" %d", n);
    std::printf("\n");
    std::fflush(stdout);
    auto driver = demo.create();
    const auto start = std::chrono::steady_clock::now();
    const int failed = demo.bring_up(*driver);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("   bring-up: %d unconfirmed step(s), %.0f ms\n", failed, ms);
    const bool sent = demo.make == std::string("zl") ? driver->SetSpeed(1, demo.command, -demo.command)
                                                     : driver->SetSpeed(demo.node, demo.command);
    std::printf("   SetSpeed(%d, %d) = %s: %s\n", demo.node, demo.command, sent ? "true" : "false", demo.units);
    std::this_thread::sleep_for(50ms);
    const double read = Average(*driver, demo);
    const auto truth = sim.Truth(demo.node);
    std::printf("   GetSpeed over 1 s: %.2f rpm    simulator: %.2f rpm, %.3f revolutions\n", read,
                truth ? truth->rpm : 0.0, truth ? truth->revolutions : 0.0);
    std::fflush(stdout);
    driver.reset();  // off the bus before its drives go
    sim.Stop();
  }
  return 0;
}
