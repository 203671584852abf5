// drive_sim: simulated motor drives of one make on a CAN bus.
//
//   drive_sim --make kinco|zl|tt|hls|amps --nodes 1,2 [options]
//
// By default it hosts a user-space bus itself and prints its address; --join joins a
// running hub, --socketcan sits on a kernel CAN interface (for example one end of a
// vxcan pair). Commands on standard input inject faults and print ground truth ("help").
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "axlebus/user_bus.h"
#include "drive_sim/can_hub.h"
#include "drive_sim/drive_sim.h"

namespace {

std::atomic<bool> g_stop{false};
std::mutex g_print;

void OnSignal(int) { g_stop = true; }

void Print(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_print);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "drive_sim: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: drive_sim --make kinco|zl|tt|hls|amps --nodes ID[,ID...]\n"
               "                 [--encoder-resolution N] [--bus NAME]\n"
               "                 [--port N] [--port-file PATH]   host the user-space bus (default)\n"
               "                 [--join 127.0.0.1:PORT]         join a running hub\n"
               "                 [--socketcan IFACE]             use a kernel CAN interface\n"
               "                 [--truth-every MS] [--trace-sdo] [--trace-frames]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  drive_sim::SimOptions options;
  std::string make_name, nodes_text, join, socketcan, port_file;
  long port = 0, truth_every = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    auto number = [&](long* out, long max) {
      std::string text;
      if (!value(&text)) return false;
      char* end = nullptr;
      *out = std::strtol(text.c_str(), &end, 10);
      return !text.empty() && *end == '\0' && *out >= 0 && *out <= max;
    };
    long resolution = 0;
    if (arg == "-h" || arg == "--help") return Usage(""), 0;
    else if (arg == "--make") {
      if (!value(&make_name)) return Usage("--make needs a value");
    } else if (arg == "--nodes") {
      if (!value(&nodes_text)) return Usage("--nodes needs a value");
    } else if (arg == "--bus") {
      if (!value(&options.bus) || options.bus.empty() || options.bus.size() > 15)
        return Usage("--bus needs a name of 1 to 15 characters");
    } else if (arg == "--encoder-resolution") {
      if (!number(&resolution, 1L << 30) || resolution == 0)
        return Usage("--encoder-resolution needs a positive number");
      options.encoder_resolution = static_cast<std::uint64_t>(resolution);
    } else if (arg == "--port") {
      if (!number(&port, 65535)) return Usage("--port needs a number 0..65535");
    } else if (arg == "--port-file") {
      if (!value(&port_file)) return Usage("--port-file needs a path");
    } else if (arg == "--join") {
      if (!value(&join)) return Usage("--join needs 127.0.0.1:PORT");
    } else if (arg == "--socketcan") {
      if (!value(&socketcan)) return Usage("--socketcan needs an interface");
    } else if (arg == "--truth-every") {
      if (!number(&truth_every, 3600000)) return Usage("--truth-every needs milliseconds");
    } else if (arg == "--trace-sdo") options.trace_sdo = true;
    else if (arg == "--trace-frames") options.trace_frames = true;
    else return Usage("unknown option " + arg);
  }
  options.make = drive_sim::FindMake(make_name);
  if (options.make == nullptr) return Usage("unknown make \"" + make_name + "\" (kinco, zl, tt, hls or amps)");
  std::string error;
  if (!drive_sim::ParseNodes(nodes_text, &options.nodes, &error)) return Usage(error);
  if (!join.empty() && !socketcan.empty()) return Usage("--join and --socketcan exclude each other");

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<drive_sim::CanHub> hub;
  if (!socketcan.empty()) {
    unsetenv(axlebus::user_bus::kHubEnv);
    options.bus = socketcan;
  } else if (!join.empty()) {
    setenv(axlebus::user_bus::kHubEnv, join.c_str(), 1);
  } else {
    hub = std::make_unique<drive_sim::CanHub>(options.bus, static_cast<uint16_t>(port));
    if (!hub->Start(&error)) {
      std::fprintf(stderr, "drive_sim: %s\n", error.c_str());
      return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(hub->port());
    setenv(axlebus::user_bus::kHubEnv, address.c_str(), 1);
    if (!port_file.empty()) {
      std::ofstream(port_file + ".tmp") << hub->port() << "\n";
      std::rename((port_file + ".tmp").c_str(), port_file.c_str());
    }
    Print("drive_sim: bus " + options.bus + " on " + address + " (AXLEBUS_CAN_HUB=" + address + ")");
  }

  drive_sim::DriveSim sim(options, Print);
  if (!sim.Start(&error, hub.get())) {
    std::fprintf(stderr, "drive_sim: %s\n", error.c_str());
    return 1;
  }
  Print("drive_sim: " + std::string(options.make->name) + " drives at node(s) " + nodes_text + " are on the bus");

  bool input_open = true;
  std::string pending;
  auto next_truth = std::chrono::steady_clock::now();
  std::optional<std::string> lost;
  while (!g_stop && !(lost = sim.BusLost())) {
    if (truth_every > 0 && std::chrono::steady_clock::now() >= next_truth) {
      Print(sim.TruthLines());
      next_truth += std::chrono::milliseconds(truth_every);
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = input_open ? ::poll(&in, 1, 50) : (::usleep(50000), 0);
    if (ready <= 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n <= 0) {
      input_open = false;  // no more commands; run until a signal
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (line == "quit") g_stop = true;
      else if (const std::string reply = sim.Command(line); !reply.empty()) Print(reply);
    }
  }
  sim.Stop();
  if (hub) hub->Stop();
  if (lost) {
    // Drives that cannot hear the bus would only look alive: end, so that whoever
    // started them sees it.
    std::fprintf(stderr, "drive_sim: %s; the simulated drives are off the bus\n", lost->c_str());
    return 1;
  }
  return 0;
}
