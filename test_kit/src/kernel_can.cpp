#include "test_kit/kernel_can.h"

#include <linux/can.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "test_kit/child_process.h"

namespace axlebus_test {
namespace {

bool Run(const char* program, const std::string& args, std::string* output) {
  std::vector<std::string> argv{program};
  std::istringstream words(args);
  for (std::string word; words >> word;) argv.push_back(word);
  const RunResult result = RunToEnd(argv, {}, std::chrono::seconds(30));
  if (output != nullptr) *output = result.out + result.err;
  return result.status == 0;
}

}  // namespace

bool KernelCanAvailable() {
  if (std::getenv("AXLEBUS_CAN_HUB") != nullptr) return false;
  const int fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool Ip(const std::string& args, std::string* output) { return Run("/usr/sbin/ip", args, output); }
bool Tc(const std::string& args, std::string* output) { return Run("/usr/sbin/tc", args, output); }

VxcanPair::VxcanPair(std::string programs, const std::string& peer) : programs_(std::move(programs)) {
  std::string output;
  ok_ = Ip("link add dev " + programs_ + " type vxcan peer name " + peer, &output) &&
        Ip("link set " + programs_ + " up", &output) && Ip("link set " + peer + " up", &output);
  if (!ok_) ADD_FAILURE() << "vxcan pair " << programs_ << "/" << peer << ": " << output;
}

VxcanPair::~VxcanPair() { Ip("link del dev " + programs_); }  // takes the peer with it

VcanLink::VcanLink(std::string name) : name_(std::move(name)) {
  std::string output;
  ok_ = Ip("link add dev " + name_ + " type vcan", &output) && Ip("link set " + name_ + " up", &output);
  if (!ok_) ADD_FAILURE() << "vcan " << name_ << ": " << output;
}

VcanLink::~VcanLink() { Ip("link del dev " + name_); }

}  // namespace axlebus_test
