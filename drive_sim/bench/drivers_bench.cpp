// Bring-up of each make against its simulated drive, and confirmed SDO exchanges per
// second against a simulated drive.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "axlebus/amps_driver.h"
#include "axlebus/hls_driver.h"
#include "axlebus/kinco_driver.h"
#include "axlebus/tt_driver.h"
#include "axlebus/zl_driver.h"
#include "drive_sim/drive_sim.h"
#include "test_kit/bus_peer.h"

namespace {

struct Rig {
  axlebus_test::TestBus bus;
  std::unique_ptr<drive_sim::DriveSim> sim;
  Rig(const char* make, std::vector<std::uint8_t> nodes) {
    drive_sim::SimOptions options;
    options.make = drive_sim::FindMake(make);
    options.nodes = std::move(nodes);
    sim = std::make_unique<drive_sim::DriveSim>(options, nullptr);
    std::string error;
    sim->Start(&error, &bus.hub());
  }
};

// Times `bring_up` (which returns its failed steps) per iteration.
void Measure(benchmark::State& state, const std::function<int()>& bring_up) {
  long failed = 0;
  for (auto _ : state) failed += bring_up();
  state.counters["failed_steps"] = benchmark::Counter(static_cast<double>(failed));
}

void BM_BringUpKinco(benchmark::State& state) {
  Rig rig("kinco", {1});
  KincoDriver driver("can0", 10000);
  Measure(state, [&] {
    driver.Init(1, 10);
    int failed = driver.ActiveNode(1) ? 0 : 1;
    failed += driver.EnableSpeedModeAndPdoMode(1, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the heartbeat write's answer
    driver.StartNode(1);
    failed += driver.CheckStatus(1) ? 0 : 1;
    failed += driver.CheckReportPeriod(1) ? 0 : 1;
    return failed;
  });
}

void BM_BringUpZl(benchmark::State& state) {
  Rig rig("zl", {1});
  ZlDriver driver("can0");
  Measure(state, [&] {
    int failed = driver.ActiveNode(1) ? 0 : 1;
    failed += driver.EnableSpeedModeAndPdoMode(1, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the heartbeat write's answer
    driver.StartNode(1);
    failed += driver.SaveAllParams(1) ? 0 : 1;
    failed += driver.CheckStatus(1) ? 0 : 1;
    return failed;
  });
}

void BM_BringUpTt(benchmark::State& state) {
  Rig rig("tt", {1});
  TtDriver driver("can0");
  driver.ActiveNode(1);  // the first activation waits 2 s for the drive's boot-up
  Measure(state, [&] {
    int failed = driver.ActiveNode(1) ? 0 : 1;
    failed += driver.EnableSpeedModeAndPdoMode(1, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the heartbeat write's answer
    driver.StartAllNode();
    failed += driver.SaveAllParams(1) ? 0 : 1;
    failed += driver.CheckStatus(1) ? 0 : 1;
    return failed;
  });
}

void BM_BringUpHls(benchmark::State& state) {
  Rig rig("hls", {0, 1});
  HlsDriver driver("can0");
  Measure(state, [&] {
    driver.Init(0, 1, 10);
    int failed = driver.ActiveNode(0) ? 0 : 1;
    failed += driver.EnableSpeedModeAndPdoMode(0, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the heartbeat write's answer
    failed += driver.CheckStatus(0) ? 0 : 1;
    return failed;
  });
}

void BM_BringUpAmps(benchmark::State& state) {
  Rig rig("amps", {1, 2});
  AMPSDriver driver("can0");
  Measure(state, [&] {
    driver.Init(1, 2, 10);
    return 0;  // Init reports no failures; the steps are counted by the drive
  });
}

void BM_SdoExchangesAgainstSimulatedDrive(benchmark::State& state) {
  Rig rig("kinco", {1});
  KincoDriver driver("can0", 10000);
  long failed = 0;
  for (auto _ : state)
    if (!driver.SdoWriteWithFeedback(0x601, 0x2B, 0x6040, 0, 0x0F)) ++failed;
  state.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
}

BENCHMARK(BM_BringUpKinco)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BringUpZl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BringUpTt)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BringUpHls)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BringUpAmps)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SdoExchangesAgainstSimulatedDrive)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
