// The three monitors measured from outside: CPU share and resident memory while they idle
// beside four drives reporting (a bus peer plays the drives: position reports at 100 Hz,
// fault reports at 10 Hz, heartbeats at 1 Hz each), and the time from a fault's first
// report on the bus to its ExceptionHandle.
//
// That time is set by the monitors' 1 s drain timer (a fault waits for its next tick), so a
// reference loop at that period would say nothing; one at 10 ms runs during the faults
// instead and shows how late this machine woke threads meanwhile.
#include <corvane_protocol/msg/exception_handle.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "test_kit/bus_peer.h"
#include "test_kit/child_process.h"
#include "test_kit/proc_stats.h"
#include "test_kit/reference_loop.h"
#include "test_kit/summary.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Make {
  const char* program;
  std::vector<unsigned> nodes;  // the four drives on the bus
  unsigned faulty;              // the node whose faults are measured
  std::int32_t number;          // the error number the fault is published with
};

// The fault report of `node`, with or without the fault, in the make's layout.
can_frame Report(const Make& make, unsigned node, bool fault) {
  const std::string program = make.program;
  if (program == "monitor_zhongling")  // motor 1 code, motor 2 code, status 1, status 2
    return axlebus_test::MakeFrame(0x480 + node, {0x00, static_cast<unsigned char>(fault ? 0x04 : 0x00), 0, 0,
                                                  static_cast<unsigned char>(fault ? 0x80 : 0x00), 0, 0, 0});
  if (program == "monitor_hls")  // error code, status word
    return axlebus_test::MakeFrame(0x480 + node, {static_cast<unsigned char>(fault ? 6 : 0), 0, 0x37, 0x00});
  return axlebus_test::MakeFrame(0x480 + node, {static_cast<unsigned char>(fault ? 0x10 : 0x00),
                                                static_cast<unsigned char>(fault ? 0x23 : 0x00), 0x37, 0x02, 0, 0});
}

// Four drives reporting until destroyed; the faulty node's reports carry the fault while set.
class Drives {
 public:
  Drives(axlebus_test::BusPeer& peer, const Make& make) : peer_(peer), make_(make) {
    thread_ = std::thread([this] {
      auto next = Clock::now();
      for (long tick = 0; !stop_; ++tick) {
        for (unsigned node : make_.nodes) {
          peer_.Send(0x180 + node, {static_cast<unsigned char>(tick), 0, 0, 0, 0, 0, 0, 0});
          if (tick % 10 == 0) {
            const bool fault = node == make_.faulty && fault_;
            if (fault && !fault_sent_) fault_sent_at_ = Clock::now(), fault_sent_ = true;
            peer_.Send(Report(make_, node, fault));
          }
          if (tick % 100 == 0) peer_.Send(0x700 + node, {0x05});
        }
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Drives() {
    stop_ = true;
    thread_.join();
  }
  void SetFault(bool on) {
    fault_sent_ = false;
    fault_ = on;
  }
  // When the first report with the fault went out (valid once SentFault()).
  bool SentFault() const { return fault_sent_; }
  Clock::time_point sent_at() const { return fault_sent_at_; }

 private:
  axlebus_test::BusPeer& peer_;
  const Make& make_;
  std::atomic<bool> stop_{false}, fault_{false}, fault_sent_{false};
  Clock::time_point fault_sent_at_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("SPDLOG_STDOUT", "false", 1);
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("monitor_bench");
  std::mutex mutex;
  std::vector<Clock::time_point> heard;
  auto sub = node->create_subscription<corvane_protocol::msg::ExceptionHandle>(
      "/exception_handle", 10, [&](corvane_protocol::msg::ExceptionHandle::ConstSharedPtr) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(Clock::now());
      });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  std::thread spinner([&] { executor.spin(); });

  const Make makes[] = {
      {"driver_monitor", {1, 2, 3, 4}, 2, 100200006},
      {"monitor_hls", {0, 1, 2, 3}, 1, 100200001},
      {"monitor_zhongling", {1, 2, 3, 4}, 1, 100200012},
  };
  std::mt19937 random(7);
  for (const Make& make : makes) {
    axlebus_test::TestBus bus;
    axlebus_test::BusPeer peer("drives");
    std::vector<std::string> args{axlebus_test::BinPath(make.program), "--ros-args"};
    if (std::string(make.program) == "driver_monitor")
      args.insert(args.end(), {"-p", std::string("driver_conf_path:=") + MONITOR_CONFIG_DIR + "/kinco_codes.yaml"});
    axlebus_test::ChildProcess monitor(args, {{"SPDLOG_STDOUT", "false"}});
    Drives drives(peer, make);
    std::this_thread::sleep_for(2s);  // started, first changes logged

    const double cpu0 = axlebus_test::CpuSeconds(monitor.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(10s);
    const double cpu =
        (axlebus_test::CpuSeconds(monitor.pid()) - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();

    std::vector<double> ms;
    axlebus_test::ReferenceLoop reference_loop(10ms);
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 999)(random)));
      std::size_t before;
      {
        std::lock_guard<std::mutex> lock(mutex);
        before = heard.size();
      }
      drives.SetFault(true);
      const auto start = Clock::now();
      bool got = false;
      while (!got && Clock::now() - start < 3s) {
        std::this_thread::sleep_for(1ms);
        std::lock_guard<std::mutex> lock(mutex);
        if (heard.size() > before && drives.SentFault()) {
          ms.push_back(std::chrono::duration<double, std::milli>(heard[before] - drives.sent_at()).count());
          got = true;
        }
      }
      drives.SetFault(false);
      std::this_thread::sleep_for(1500ms);  // the monitor sees the fault go
    }
    const auto reference = reference_loop.Stop();
    std::sort(ms.begin(), ms.end());
    const double rss_mb = axlebus_test::RssKb(monitor.pid()) / 1024.0;
    std::printf(
        "%-18s idle beside four drives: CPU %.2f %% of one core, resident memory %.1f MB; "
        "fault to ExceptionHandle: n=%zu min=%.0f p50=%.0f max=%.0f ms\n",
        make.program, cpu * 100, rss_mb, ms.size(), ms.empty() ? 0 : ms.front(), ms.empty() ? 0 : ms[ms.size() / 2],
        ms.empty() ? 0 : ms.back());
    std::printf("  beside the faults, %s\n", axlebus_test::ReferenceLoop::Describe(10ms, reference).c_str());
    // No goals are set for the monitors; their figures go into the table all the same.
    const std::string program = make.program;
    axlebus_test::PrintSummaryWithoutGoal(program + " CPU idle", axlebus_test::Format("%.2f %%", cpu * 100));
    axlebus_test::PrintSummaryWithoutGoal(program + " resident memory", axlebus_test::Format("%.1f MB", rss_mb));
    axlebus_test::PrintSummaryWithoutGoal(
        program + " fault -> ExceptionHandle",
        axlebus_test::Format("p50 %.0f ms, max %.0f ms (1 s drain timer; ref p99 %.2f ms)",
                             ms.empty() ? 0 : ms[ms.size() / 2], ms.empty() ? 0 : ms.back(), reference.p99_ms));
    monitor.Signal(SIGINT);
    monitor.Wait(5s);
  }
  executor.cancel();
  spinner.join();
  rclcpp::shutdown();
  return 0;
}
