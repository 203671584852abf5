#include "test_kit/refused_start.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_kit/bus_peer.h"
#include "test_kit/child_process.h"

namespace axlebus_test {

StartResult StartWithParameters(const std::string& program, const std::string& node, const std::string& parameters,
                                const std::vector<std::string>& files, const std::vector<std::string>& extra) {
  char path[] = "/tmp/axlebus_params_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot create a parameter file");
  ::close(fd);
  {
    std::ofstream file(path);
    file << node << ":\n  ros__parameters:\n";
    std::istringstream lines(parameters);
    for (std::string line; std::getline(lines, line);) file << "    " << line << "\n";
  }
  std::vector<std::string> argv{BinPath(program), "--ros-args"};
  for (const auto& f : files) argv.insert(argv.end(), {"--params-file", f});
  argv.insert(argv.end(), {"--params-file", path});
  argv.insert(argv.end(), extra.begin(), extra.end());

  TestBus bus;
  RunResult run = RunToEnd(argv, {{"AXLEBUS_CAN_HUB", bus.address()}});
  ::unlink(path);
  StartResult result;
  result.status = run.status;
  result.out = std::move(run.out);
  result.err = std::move(run.err);
  result.frames = bus.hub().stats().frames;
  return result;
}

}  // namespace axlebus_test
