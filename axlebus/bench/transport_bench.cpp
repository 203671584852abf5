// Transport and CANopen service benchmarks on the user-space bus.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "axlebus/driver_common.h"
#include "test_kit/bare_driver.h"
#include "test_kit/bus_peer.h"
#include "test_kit/kernel_can.h"
#include "test_kit/reference_loop.h"

using namespace std::chrono_literals;

namespace {

// CPU time (ns) of this process's threads called `name`, from /proc.
double ThreadCpuNs(const char* name) {
  double total = 0;
  const double tick_ns = 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    std::string thread_name;
    std::getline(comm, thread_name);
    if (thread_name != name) continue;
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    total += (utime + stime) * tick_ns;
  }
  closedir(dir);
  return total;
}

using Transport = axlebus_test::BareDriver;

// Sends `frames` numbered frames as fast as the sender's socket takes them (a kernel
// interface refuses a frame with ENOBUFS while its queue is full, and it is sent again).
// With a `window`, no more than that many are on their way to `transport`'s queue at once:
// a kernel socket drops what does not fit its receive buffer, where the hub's TCP
// connection holds the sender back by itself.
void SendNumbered(axlebus::CanSocket& sender, Transport& transport, int frames, int window) {
  can_frame frame{};
  frame.can_dlc = 8;
  for (int i = 0; i < frames; ++i) {
    while (window > 0 && i - transport.GetReadQueueSize() >= window) std::this_thread::yield();
    frame.can_id = 0x181 + (i & 3);
    std::memcpy(frame.data, &i, sizeof(i));
    while (sender.Write(frame) < 0 && errno == ENOBUFS) std::this_thread::yield();
  }
}

// Frames per second `transport` takes off the bus and queues, sent by `sender` on the far
// side; the counters say how many were lost on the way.
void MeasureReceive(benchmark::State& state, Transport& transport, axlebus::CanSocket& sender) {
  const int frames = static_cast<int>(state.range(0));
  double cpu_ns = 0, seconds = 0, bytes_per_frame = 0;
  long lost = 0;
  for (auto _ : state) {
    transport.ClearReadQueue();
    const double cpu_before = ThreadCpuNs("can_reader");
    auto start = std::chrono::steady_clock::now();
    SendNumbered(sender, transport, frames, static_cast<int>(state.range(1)));
    auto deadline = start + 30s;
    while (transport.GetReadQueueSize() != static_cast<unsigned short>(frames) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50us);
    std::this_thread::sleep_for(20ms);  // anything more would be a duplicate
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - 0.020;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    cpu_ns += ThreadCpuNs("can_reader") - cpu_before;

    // Count and check what was queued, then measure what the queue held.
    const auto before_clear = mallinfo2().uordblks;
    int queued = 0;
    {
      CanFrame got{};
      while (transport.GetCanFrame(got)) {
        int value;
        std::memcpy(&value, got.data, sizeof(value));
        if (value == queued) ++queued;
      }
    }
    const auto after_clear = mallinfo2().uordblks;
    bytes_per_frame = static_cast<double>(before_clear - after_clear) / frames;
    lost += frames - queued;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(frames * iterations / seconds);
  state.counters["reader_cpu_ns_per_frame"] = benchmark::Counter(cpu_ns / (frames * iterations));
  state.counters["bytes_per_queued_frame"] = benchmark::Counter(bytes_per_frame);
  state.counters["lost"] = benchmark::Counter(static_cast<double>(lost));
}

// On the user-space bus: another participant of the same hub sends.
void BM_ReceiveThroughput(benchmark::State& state) {
  axlebus_test::TestBus bus;
  Transport transport("can0");
  axlebus::CanSocket sender;
  sender.SetHostTag("sender");
  if (!sender.Open() || !sender.Bind("can0")) {
    state.SkipWithError("sender cannot join");
    return;
  }
  MeasureReceive(state, transport, sender);
  state.counters["hub_dropped"] = benchmark::Counter(static_cast<double>(bus.hub().stats().dropped));
}
// Arguments: frames, and the window of frames in flight (0: none).
BENCHMARK(BM_ReceiveThroughput)
    ->Args({60000, 0})
    ->Args({60000, 128})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// On kernel SocketCAN: the transport on can0, the sender on sim0, the two ends of a vxcan
// pair (the kernel CAN test machine runs it; a kernel without CAN skips it).
void BM_ReceiveThroughputKernel(benchmark::State& state) {
  ::unsetenv("AXLEBUS_CAN_HUB");  // a hub benchmark before this one pointed the process at its hub
  if (!axlebus_test::KernelCanAvailable()) {
    state.SkipWithError("no SocketCAN in this kernel: run ./scripts/kernel-can --bench");
    return;
  }
  axlebus_test::VxcanPair pair;
  if (!pair.ok()) {
    state.SkipWithError("no vxcan pair");
    return;
  }
  Transport transport("can0");
  axlebus::CanSocket sender;
  if (!sender.Open() || !sender.Bind("sim0")) {
    state.SkipWithError("sender cannot bind sim0");
    return;
  }
  MeasureReceive(state, transport, sender);
}
BENCHMARK(BM_ReceiveThroughputKernel)
    ->Args({60000, 128})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One confirmed SDO download against a drive that answers at once. Its time is mostly the
// 5 ms wait for the answer; a reference loop at that period beside it (ref_ counters) shows
// how late this machine woke threads meanwhile.
void BM_SdoRoundTrip(benchmark::State& state) {
  axlebus_test::TestBus bus;
  axlebus_test::BusPeer drive("drive");
  drive.SetHandler([](const can_frame& f, axlebus_test::BusPeer& self) {
    if ((f.can_id & ~0x7Fu) == 0x600)
      self.Send(0x580 + (f.can_id & 0x7F), {0x60, f.data[1], f.data[2], f.data[3], 0, 0, 0, 0});
  });
  Transport driver("can0");
  long failed = 0;
  std::vector<double> ms;
  axlebus_test::ReferenceLoop reference_loop(5ms);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!driver.SdoWriteWithFeedback(0x601, 0x2B, 0x6040, 0, 0x0F)) ++failed;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  const auto reference = reference_loop.Stop();
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = benchmark::Counter(ms[ms.size() / 2]);
  state.counters["p99_ms"] = benchmark::Counter(ms[ms.size() * 99 / 100]);
  state.counters["p50_overhead_us"] = benchmark::Counter((ms[ms.size() / 2] - 5.0) * 1000);
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
  state.counters["ref_p50_ms"] = benchmark::Counter(reference.p50_ms);
  state.counters["ref_p99_ms"] = benchmark::Counter(reference.p99_ms);
  state.counters["ref_max_ms"] = benchmark::Counter(reference.max_ms);
}
// 1,000 exchanges: ten beyond the p99.
BENCHMARK(BM_SdoRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
