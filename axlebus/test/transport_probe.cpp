// A transport in a process of its own, driven by commands on standard input, for the
// cases that end the process.
//   transport_probe DEVICE
// Commands: "hb ID" (watch heartbeat id, hex), "init 0|1", "write N" (N frames to 0x181,
// then one line "writes T true F false"), "drain ID" (one line per queued frame, until ID came), "exit".
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "axlebus/driver_can.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  DriverCan transport(argv[1]);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "hb") {
      unsigned int id = 0;
      in >> std::hex >> id;
      transport.AddHeartbeatId(id);
      std::printf("watching %03X\n", id);
    } else if (verb == "init") {
      int value = 0;
      in >> value;
      transport.set_is_initialized(value != 0);
      std::printf("initialized %d\n", value);
    } else if (verb == "write") {
      int n = 0;
      in >> n;
      int ok = 0, failed = 0;
      const unsigned char data[2] = {0x11, 0x22};
      for (int i = 0; i < n; ++i) (transport.CanWrite(0x181, data, 2) ? ok : failed)++;
      std::printf("writes %d true %d false\n", ok, failed);
    } else if (verb == "drain") {
      // Takes queued frames until one with the given id came (at most 2 s).
      unsigned int until = 0;
      in >> std::hex >> until;
      CanFrame frame{};
      for (int waited = 0; waited < 2000; ++waited) {
        bool seen = false;
        while (transport.GetCanFrame(frame)) {
          std::printf("frame %03X\n", frame.can_id);
          seen = seen || frame.can_id == until;
        }
        if (seen) break;
        usleep(1000);
      }
      std::printf("drained\n");
    } else if (verb == "exit") {
      return 0;
    }
    std::fflush(stdout);
  }
  return 0;
}
