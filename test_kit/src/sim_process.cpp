#include "test_kit/sim_process.h"

#include <regex>
#include <stdexcept>
#include <thread>

namespace axlebus_test {

using namespace std::chrono_literals;

namespace {

std::vector<std::string> SimArgv(const std::string& make, const std::string& nodes, std::vector<std::string> extra,
                                 const std::vector<std::string>& on) {
  std::vector<std::string> argv = on;
  argv.insert(argv.end(), {BinPath("drive_sim"), "--make", make, "--nodes", nodes});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

}  // namespace

SimProcess::SimProcess(const std::string& make, const std::string& nodes, std::vector<std::string> extra,
                       std::chrono::milliseconds start, const std::vector<std::string>& on)
    : process_argv_(SimArgv(make, nodes, std::move(extra), on)), process_(process_argv_) {
  if (!process_.WaitForOutput("are on the bus", start))
    throw std::runtime_error("drive_sim did not start: " + process_.out() + process_.err());
  const std::string out = process_.out();
  const auto at = out.find("AXLEBUS_CAN_HUB=");
  if (at != std::string::npos) {
    hub_ = out.substr(at + 16, out.find(')', at) - at - 16);
  } else {  // joined a hub of the test's: that is the bus
    const auto& argv = process_argv_;
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "--join") hub_ = argv[i + 1];
  }
}

std::string SimProcess::Command(const std::string& command, const std::string& reply) {
  const std::size_t before = process_.out().size();
  process_.WriteInput(command + "\n");
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (process_.out().substr(before).find(reply) == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(20ms);  // the rest of a multi-line answer
  return process_.out().substr(before);
}

MotorTruth SimProcess::Truth(int node, int motor) {
  const std::string lines = Command("truth", "truth node=");
  std::smatch m;
  const std::regex re("truth node=" + std::to_string(node) + " motor=" + std::to_string(motor) +
                      " rpm=([-0-9.e+]+) counts=([-0-9.e+]+) revolutions=([-0-9.e+]+)");
  if (!std::regex_search(lines, m, re)) throw std::runtime_error("no truth line in: " + lines);
  return MotorTruth{std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

}  // namespace axlebus_test
