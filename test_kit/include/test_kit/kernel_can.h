// Kernel SocketCAN for tests that run in the kernel CAN test machine (scripts/kernel-can):
// whether this kernel has CAN, and the virtual links a test makes and removes again.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace axlebus_test {

// True when the kernel path is in use (AXLEBUS_CAN_HUB unset) and a PF_CAN socket opens.
bool KernelCanAvailable();

// Runs /usr/sbin/ip (iproute2's: busybox's ip cannot make vxcan links) or /usr/sbin/tc with
// `args`; false, with what it printed in `output`, when it fails.
bool Ip(const std::string& args, std::string* output = nullptr);
bool Tc(const std::string& args, std::string* output = nullptr);

// A vxcan pair, up: the programs on `programs` (can0), simulated drives and sniffers on
// `peer` (sim0), like two hosts on one bus. Removed when destroyed.
class VxcanPair {
 public:
  explicit VxcanPair(std::string programs = "can0", const std::string& peer = "sim0");
  ~VxcanPair();
  VxcanPair(const VxcanPair&) = delete;
  VxcanPair& operator=(const VxcanPair&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string programs_;
  bool ok_ = false;
};

// One vcan interface, up; removed when destroyed.
class VcanLink {
 public:
  explicit VcanLink(std::string name = "vcan0");
  ~VcanLink();
  VcanLink(const VcanLink&) = delete;
  VcanLink& operator=(const VcanLink&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string name_;
  bool ok_ = false;
};

}  // namespace axlebus_test

// The kernel cases skip where the kernel has no CAN (this host, CI's host side); the kernel
// CAN test machine runs them.
#define SKIP_WITHOUT_KERNEL_CAN()                                                \
  do {                                                                           \
    if (!::axlebus_test::KernelCanAvailable())                                   \
      GTEST_SKIP() << "needs SocketCAN in the kernel: run ./scripts/kernel-can"; \
  } while (0)
