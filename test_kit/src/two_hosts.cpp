#include "test_kit/two_hosts.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <sstream>

#include "test_kit/child_process.h"

namespace axlebus_test {

namespace {

constexpr auto kIpWait = std::chrono::seconds(10);
// iproute2's ip; `ip netns exec` runs the program through env, which finds it by path.
constexpr const char* kIp = "/usr/sbin/ip";

// Namespaces left by a test process that was killed before it could remove them.
void RemoveStale() {
  const RunResult list = RunToEnd({kIp, "netns", "list"}, {}, kIpWait);
  std::istringstream lines(list.out);
  std::string line;
  const std::regex ours("^(axlebus-(robot|laptop)-([0-9]+))\\b.*");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, ours)) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(m[3]));
    if (::kill(owner, 0) == -1 && errno == ESRCH) RunToEnd({kIp, "netns", "del", m[1]}, {}, kIpWait);
  }
}

}  // namespace

TwoHosts::TwoHosts() {
  RemoveStale();
  const std::string id = std::to_string(::getpid());
  robot_ = "axlebus-robot-" + id;
  laptop_ = "axlebus-laptop-" + id;
  // Interface names have at most 15 characters; they exist in this namespace only while
  // they are moved.
  const std::string robot_link = "axr" + id, laptop_link = "axl" + id;
  if (!Run({kIp, "netns", "add", robot_})) return;
  made_robot_ = true;
  if (!Run({kIp, "netns", "add", laptop_})) return;
  made_laptop_ = true;
  ok_ = Run({kIp, "link", "add", robot_link, "netns", robot_, "type", "veth", "peer", "name", laptop_link, "netns",
             laptop_}) &&
        Run({kIp, "-n", robot_, "addr", "add", robot_address_ + "/24", "dev", robot_link}) &&
        Run({kIp, "-n", laptop_, "addr", "add", laptop_address_ + "/24", "dev", laptop_link}) &&
        Run({kIp, "-n", robot_, "link", "set", "lo", "up"}) && Run({kIp, "-n", laptop_, "link", "set", "lo", "up"}) &&
        Run({kIp, "-n", robot_, "link", "set", robot_link, "up"}) &&
        Run({kIp, "-n", laptop_, "link", "set", laptop_link, "up"});
}

TwoHosts::~TwoHosts() {
  // Removing a namespace removes its end of the pair, and with it the other end.
  if (made_laptop_) Run({kIp, "netns", "del", laptop_});
  if (made_robot_) Run({kIp, "netns", "del", robot_});
}

bool TwoHosts::Run(const std::vector<std::string>& argv) {
  const RunResult result = RunToEnd(argv, {}, kIpWait);
  if (result.status == 0) return true;
  if (why_.empty()) {
    std::string command;
    for (const auto& word : argv) command += (command.empty() ? "" : " ") + word;
    why_ = command + ": " + (result.err.empty() ? "status " + std::to_string(result.status) : result.err);
    while (!why_.empty() && why_.back() == '\n') why_.pop_back();
  }
  return false;
}

std::vector<std::string> TwoHosts::On(Host host, std::vector<std::string> argv) const {
  std::vector<std::string> full{
      kIp, "netns", "exec", host == kRobot ? robot_ : laptop_, "/usr/bin/env", "ROS2_LITE_NETWORK=1"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

}  // namespace axlebus_test
