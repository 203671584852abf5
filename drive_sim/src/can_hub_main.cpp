// can_hub: hosts one user-space CAN bus on 127.0.0.1 for hosts whose kernel has no CAN.
//
//   can_hub [--bus NAME] [--port N] [--port-file PATH]
//
// Programs join it with AXLEBUS_CAN_HUB=127.0.0.1:PORT; python-can joins with
// interface "socketcand", host 127.0.0.1, the same port and channel NAME.
// Commands on standard input: "txfail HOST on|off", "stats", "quit".
// Limits (drive_sim/can_hub.h): 512 connections at once, 16 MiB of unread output each,
// 5 s to finish the handshake. Each event of a participant, and each refusal, is a line
// on standard output.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "drive_sim/can_hub.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "can_hub: %s\n", problem);
  std::fprintf(stderr, "usage: can_hub [--bus NAME] [--port N] [--port-file PATH]\n");
  return 2;
}

void Command(drive_sim::CanHub& hub, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  if (!(in >> verb)) return;
  if (verb == "quit") {
    g_stop = true;
  } else if (verb == "stats") {
    auto stats = hub.stats();
    std::printf("frames %llu dropped %llu participants %zu refused %llu evicted %llu\n",
                static_cast<unsigned long long>(stats.frames), static_cast<unsigned long long>(stats.dropped),
                stats.participants, static_cast<unsigned long long>(stats.refused),
                static_cast<unsigned long long>(stats.evicted));
  } else if (verb == "txfail") {
    std::string host, state;
    if (!(in >> host >> state) || (state != "on" && state != "off")) {
      std::printf("error: usage: txfail HOST on|off\n");
    } else {
      std::size_t n = hub.SetWriteFailure(host, state == "on");
      std::printf("txfail %s %s: %zu participant(s)\n", host.c_str(), state.c_str(), n);
    }
  } else {
    std::printf("error: unknown command \"%s\" (txfail HOST on|off, stats, quit)\n", verb.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string bus = "can0";
  long port = 0;
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return Usage(nullptr), 0;
    if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
    std::string value = argv[++i];
    if (arg == "--bus") {
      if (value.empty() || value.size() > 15) return Usage("--bus needs a name of 1 to 15 characters");
      bus = value;
    } else if (arg == "--port") {
      char* end = nullptr;
      port = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return Usage("--port needs a number 0..65535");
    } else if (arg == "--port-file") {
      port_file = value;
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  drive_sim::CanHub hub(bus, static_cast<uint16_t>(port), [](const std::string& line) {
    std::printf("can_hub: %s\n", line.c_str());
    std::fflush(stdout);
  });
  std::string error;
  if (!hub.Start(&error)) {
    std::fprintf(stderr, "can_hub: %s\n", error.c_str());
    return 1;
  }
  if (!port_file.empty()) {
    std::ofstream out(port_file + ".tmp");
    out << hub.port() << "\n";
    out.close();
    std::rename((port_file + ".tmp").c_str(), port_file.c_str());
  }
  std::printf("can_hub: bus %s on 127.0.0.1:%u (AXLEBUS_CAN_HUB=127.0.0.1:%u)\n", bus.c_str(), hub.port(), hub.port());
  std::fflush(stdout);

  bool input_open = true;
  std::string pending;
  while (!g_stop) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int ready = input_open ? ::poll(&in, 1, 200) : (::usleep(200000), 0);
    if (ready <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n <= 0) {
      input_open = false;  // run on without commands until a signal comes
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      Command(hub, pending.substr(0, newline));
      pending.erase(0, newline + 1);
    }
  }
  hub.Stop();
  return 0;
}
