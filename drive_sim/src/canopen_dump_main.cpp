// canopen_dump: every frame of a CAN bus as a line of CANopen text.
//
//   canopen_dump [--node ID[,ID...]] [--make kinco|zl|tt|hls|amps] [--encoder-resolution N]
//                [--absolute] [--flush] [INTERFACE]
//
// It joins the user-space bus when AXLEBUS_CAN_HUB is set, else the kernel interface
// (can0 unless named). One line per frame on standard output:
//
//      0.512034  601 [8] 2B 17 10 00 F4 01 00 00    SDO request node 1: download 0x1017:00 = 500 (2 bytes)
//
// Output is written in blocks at least every 100 ms, so that a saturated bus does not cost
// a write per frame; --flush (the default on a terminal) writes each line as it comes.
// SIGINT or SIGTERM end it with status 0; a bad argument or a bus it cannot join, with
// one line on standard error and status 1.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "axlebus/can_socket.h"
#include "axlebus/user_bus.h"
#include "drive_sim/drive_sim.h"
#include "drive_sim/frame_text.h"
#include "drive_sim/make.h"
#include "drive_sim/pdo_decoder.h"

namespace {

constexpr auto kFlushEvery = std::chrono::milliseconds(100);
constexpr std::size_t kFlushAtBytes = std::size_t{256} * 1024;

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: canopen_dump [--node ID[,ID...]] [--make kinco|zl|tt|hls|amps] [--encoder-resolution N]\n"
               "                    [--absolute] [--flush] [INTERFACE]\n"
               "Prints every frame of the CAN bus INTERFACE (default can0; the user-space bus when\n"
               "AXLEBUS_CAN_HUB is set) as CANopen text, with the seconds since its start.\n"
               "  --node       only frames of these nodes (and those to every node: NMT to all, SYNC, TIME)\n"
               "  --make       read the PDOs as that make's bases map them (positions, speeds, set-points)\n"
               "  --encoder-resolution  counts per revolution of Kinco motors (default 10000)\n"
               "  --absolute   UTC time of day instead of seconds since the start\n"
               "  --flush      write each line at once (the default when standard output is a terminal)\n");
}

// A bad argument: one line, status 1.
int Refuse(const std::string& problem) {
  std::fprintf(stderr, "canopen_dump: %s (canopen_dump --help for the options)\n", problem.c_str());
  return 1;
}

// A bus it cannot read: one line, status 1.
int Fail(const std::string& problem) {
  std::fprintf(stderr, "canopen_dump: %s\n", problem.c_str());
  return 1;
}

bool WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Lines waiting for standard output: the reader appends, the main thread writes them out.
class Output {
 public:
  explicit Output(bool each_line) : each_line_(each_line) {}

  void Add(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    pending_ += line;
    if (each_line_ || pending_.size() >= kFlushAtBytes) wake_.notify_one();
  }
  // Waits up to `limit` for lines, then writes what there is. False once standard output
  // is gone (a closed pipe).
  bool Flush(std::chrono::milliseconds limit) {
    std::string out;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (pending_.empty()) wake_.wait_for(lock, limit);
      out.swap(pending_);
      pending_.reserve(out.capacity());
    }
    return out.empty() || WriteAll(out.data(), out.size());
  }
  void Wake() { wake_.notify_one(); }

 private:
  const bool each_line_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
};

class Dumper {
 public:
  Dumper(std::vector<bool> nodes, std::unique_ptr<drive_sim::PdoDecoder> pdo, bool absolute)
      : nodes_(std::move(nodes)), pdo_(std::move(pdo)), absolute_(absolute) {}

  // One line for `frame`, or nothing when the node filter leaves it out.
  bool Line(const can_frame& frame, std::chrono::steady_clock::time_point at, std::string* line) {
    if (!nodes_.empty()) {
      const int node = drive_sim::FrameNode(frame);
      const bool broadcast = node < 0 && !(frame.can_id & (CAN_EFF_FLAG | CAN_ERR_FLAG));
      if (!broadcast && (node < 0 || !nodes_[static_cast<std::size_t>(node)])) return false;
    }
    const double seconds = std::chrono::duration<double>(at - start_).count();
    char stamp[48];
    if (absolute_) {
      const auto now = std::chrono::system_clock::now();
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
      const std::time_t whole = static_cast<std::time_t>(us / 1000000);
      std::tm utc{};
      gmtime_r(&whole, &utc);
      std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%06ld", utc.tm_hour, utc.tm_min, utc.tm_sec,
                    static_cast<long>(us % 1000000));
    } else {
      std::snprintf(stamp, sizeof stamp, "%12.6f", seconds);
    }
    std::string hex = drive_sim::FrameHex(frame);
    if (hex.size() < 32) hex.resize(32, ' ');
    *line = std::string(stamp) + "  " + hex + "  " +
            (pdo_ ? pdo_->DescribeFrame(frame, seconds) : drive_sim::DescribeFrame(frame)) + '\n';
    return true;
  }

 private:
  const std::vector<bool> nodes_;  // empty: every node
  std::unique_ptr<drive_sim::PdoDecoder> pdo_;
  const bool absolute_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  std::string interface = "can0";
  std::string nodes_text, make_name;
  std::uint64_t resolution = 10000;
  bool absolute = false;
  bool each_line = ::isatty(STDOUT_FILENO) != 0;
  bool named_interface = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      PrintUsage(stdout);
      return 0;
    } else if (arg == "--node") {
      if (!value(&nodes_text)) return Refuse("--node needs node ids, e.g. --node 1,3");
    } else if (arg == "--make") {
      if (!value(&make_name)) return Refuse("--make needs kinco, zl, tt, hls or amps");
    } else if (arg == "--encoder-resolution") {
      std::string text;
      char* end = nullptr;
      const long long number = value(&text) ? std::strtoll(text.c_str(), &end, 10) : 0;
      if (text.empty() || *end != '\0' || number <= 0 || number > (1LL << 30))
        return Refuse("--encoder-resolution needs a positive number of counts per revolution");
      resolution = static_cast<std::uint64_t>(number);
    } else if (arg == "--absolute") {
      absolute = true;
    } else if (arg == "--flush") {
      each_line = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Refuse("unknown option " + arg);
    } else if (named_interface) {
      return Refuse("one interface only (" + interface + " and " + arg + " given)");
    } else {
      interface = arg;
      named_interface = true;
    }
  }

  std::vector<bool> nodes;
  if (!nodes_text.empty()) {
    std::vector<std::uint8_t> ids;
    std::string error;
    if (!drive_sim::ParseNodes(nodes_text, &ids, &error)) return Refuse("--node: " + error);
    nodes.assign(128, false);
    for (auto id : ids) nodes[id] = true;
  }
  std::unique_ptr<drive_sim::PdoDecoder> pdo;
  if (!make_name.empty()) {
    const drive_sim::MakeTraits* make = drive_sim::FindMake(make_name);
    if (make == nullptr) return Refuse("unknown make \"" + make_name + "\" (kinco, zl, tt, hls or amps)");
    pdo = std::make_unique<drive_sim::PdoDecoder>(*make, resolution);
  }

  axlebus::CanSocket socket;
  socket.SetHostTag("canopen_dump");  // a host of its own: it sees every frame of the bus
  if (!socket.Open()) {
    if (!socket.error().empty()) return Fail(socket.error());
    return Fail("interface " + interface + ": cannot open a kernel CAN socket (" + std::strerror(errno) +
                "); AXLEBUS_CAN_HUB=PORT reads the user-space bus instead");
  }
  if (!socket.Bind(interface.c_str())) return Fail(socket.error());
  const char* hub = std::getenv(axlebus::user_bus::kHubEnv);
  std::fprintf(stderr, "canopen_dump: reading %s%s%s\n", interface.c_str(),
               socket.user_space() ? " on the user-space bus at " : " (kernel CAN)", socket.user_space() ? hub : "");

  // The signals go to the main thread, which stops the reader.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Output output(each_line);
  Dumper dumper(std::move(nodes), std::move(pdo), absolute);
  std::atomic<bool> reader_done{false};
  std::optional<std::string> lost;
  std::thread reader([&] {
    std::string line;
    for (;;) {
      can_frame frame{};
      const ssize_t n = socket.Read(frame);
      if (n != static_cast<ssize_t>(sizeof(frame))) {
        if (n < 0 && errno == EINTR) continue;
        if (!g_stop) {
          lost = socket.hub_closed() ? "the bus hub closed the connection"
                 : n < 0             ? std::string("reading the bus failed: ") + std::strerror(errno)
                                     : "read an incomplete CAN frame";
        }
        break;
      }
      if (dumper.Line(frame, std::chrono::steady_clock::now(), &line)) output.Add(line);
    }
    reader_done = true;
    output.Wake();
  });
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);

  bool open = true;
  while (!g_stop && !reader_done && open) open = output.Flush(kFlushEvery);
  socket.Interrupt();
  reader.join();
  if (open) output.Flush(std::chrono::milliseconds(0));
  socket.Close();
  if (lost) {
    std::fprintf(stderr, "canopen_dump: %s\n", lost->c_str());
    return 1;
  }
  return 0;
}
