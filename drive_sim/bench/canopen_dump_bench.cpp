// canopen_dump against a saturated bus: a peer sends N frames back to back on an in-process
// user-space bus, canopen_dump (a child process, its output to a file) decodes and prints
// them, and the lines in the file are counted. A saturated 1 Mbit/s bus carries at most
// about 9,000 eight-byte frames/s or 21,000 empty ones: the dump must keep up with both and
// lose none.
//
//   canopen_dump_bench [FRAMES]   (default 100000 per kind)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "axlebus/can_socket.h"
#include "test_kit/bus_peer.h"
#include "test_kit/child_process.h"
#include "test_kit/proc_stats.h"
#include "test_kit/summary.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Kind {
  const char* name;
  int bytes;    // data bytes per frame
  double goal;  // frames/s of a saturated 1 Mbit/s bus
};

// The lines of the file behind `fd`, counted on from where the last call stopped.
long CountLines(int fd, long* lines) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return *lines;
    for (ssize_t i = 0; i < n; ++i) *lines += buffer[i] == '\n';
  }
}

bool Run(const Kind& kind, long frames) {
  axlebus_test::TestBus bus;
  char path[] = "/tmp/canopen_dump_bench_XXXXXX";
  const int out = ::mkstemp(path);
  if (out < 0) {
    std::perror("canopen_dump_bench: mkstemp");
    return false;
  }
  // The shell gives the dump its file for standard output and then becomes the dump.
  axlebus_test::ChildProcess dump(
      {"/bin/sh", "-c", "exec \"$0\" --make zl > \"$1\"", axlebus_test::BinPath("canopen_dump"), path},
      {{"AXLEBUS_CAN_HUB", bus.address()}});
  if (!dump.WaitForError("canopen_dump: reading", 5s)) {
    std::fprintf(stderr, "canopen_dump_bench: canopen_dump did not start: %s\n", dump.err().c_str());
    ::close(out);
    ::unlink(path);
    return false;
  }
  axlebus::CanSocket sender;
  sender.SetHostTag("sender");
  if (!sender.Open() || !sender.Bind("can0")) {
    std::fprintf(stderr, "canopen_dump_bench: the sender cannot join: %s\n", sender.error().c_str());
    ::close(out);
    ::unlink(path);
    return false;
  }

  const double cpu_before = axlebus_test::CpuSeconds(dump.pid());
  const auto start = Clock::now();
  for (long i = 0; i < frames; ++i) {
    can_frame frame{};
    // TPDO1 reports of nodes 1 to 4 (the zl layout reads their positions), or SYNC.
    frame.can_id = kind.bytes ? 0x181 + static_cast<canid_t>(i % 4) : 0x080;
    frame.can_dlc = static_cast<__u8>(kind.bytes);
    for (int b = 0; b < kind.bytes; ++b) frame.data[b] = static_cast<__u8>(i >> (8 * (b % 4)));
    sender.Write(frame);
  }
  const double send_seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // The last line counts when it is in the file; the dump writes at least every 100 ms.
  long lines = 0;
  auto last_progress = Clock::now();
  auto done = last_progress;
  while (lines < frames && Clock::now() - last_progress < 2s) {
    const long before = lines;
    CountLines(out, &lines);
    done = Clock::now();
    if (lines != before) last_progress = done;
    else std::this_thread::sleep_for(2ms);
  }
  const double cpu = axlebus_test::CpuSeconds(dump.pid()) - cpu_before;
  dump.Signal(SIGINT);
  const int status = dump.Wait(5s);
  CountLines(out, &lines);
  ::close(out);
  ::unlink(path);

  const double seconds = std::chrono::duration<double>(done - start).count();
  const double rate = static_cast<double>(lines) / seconds;
  const long lost = frames - lines;
  std::printf(
      "%-14s %ld frames sent in %.3f s (%.0f frames/s offered); %ld lines in %.3f s: %.0f frames/s decoded "
      "and printed, %ld lost; dump CPU %.3f s (%.1f us per frame); hub dropped %llu; exit status %d\n",
      kind.name, frames, send_seconds, static_cast<double>(frames) / send_seconds, lines, seconds, rate, lost, cpu,
      cpu / static_cast<double>(frames) * 1e6, static_cast<unsigned long long>(bus.hub().stats().dropped), status);
  axlebus_test::PrintSummary(
      std::string("canopen_dump, ") + kind.name + " back to back",
      axlebus_test::Format("%.0f frames/s, %ld of %ld lost", rate, lost, frames),
      axlebus_test::Format(">= %s frames/s (saturated 1 Mbit/s), none lost", kind.bytes ? "9,000" : "21,000"),
      rate >= kind.goal && lost == 0 && status == 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  if (frames <= 0) {
    std::fprintf(stderr, "usage: canopen_dump_bench [FRAMES]\n");
    return 2;
  }
  // A goal not met is a line of the table; only a run that could not measure fails.
  bool ran = Run(Kind{"8-byte frames", 8, 9000.0}, frames);
  ran = Run(Kind{"empty frames", 0, 21000.0}, frames) && ran;
  return ran ? 0 : 1;
}
