// canopen_demo: a user-space bus, a scripted drive on it, a sniffer, and the library's
// CANopen services talking to the drive, shown as readable lines.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "axlebus/can_socket.h"
#include "axlebus/driver_common.h"
#include "axlebus/user_bus.h"
#include "drive_sim/can_hub.h"
#include "drive_sim/frame_text.h"

namespace {

std::mutex g_print;

void Say(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_print);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// Another host on the bus: reads frames on its own thread until stopped.
class Participant {
 public:
  explicit Participant(const std::string& host) {
    socket_.SetHostTag(host);
    if (!socket_.Open() || !socket_.Bind("can0")) {
      std::fprintf(stderr, "canopen_demo: %s cannot join: %s\n", host.c_str(), socket_.error().c_str());
      std::exit(1);
    }
  }
  virtual ~Participant() { Stop(); }
  void Start() {
    thread_ = std::thread([this] { Loop(); });
  }
  void Stop() {
    socket_.Interrupt();
    if (thread_.joinable()) thread_.join();
  }

 protected:
  virtual void OnFrame(const can_frame& frame) = 0;
  void Send(const can_frame& frame) { socket_.Write(frame); }

 private:
  void Loop() {
    can_frame frame{};
    while (socket_.Read(frame) == sizeof(frame)) OnFrame(frame);
  }
  axlebus::CanSocket socket_;
  std::thread thread_;
};

class Sniffer : public Participant {
 public:
  Sniffer() : Participant("sniffer") {}

 protected:
  void OnFrame(const can_frame& frame) override {
    char line[320];  // room for the longest SDO abort text
    std::snprintf(line, sizeof(line), "   bus  %-32s %s", drive_sim::FrameHex(frame).c_str(),
                  drive_sim::DescribeFrame(frame).c_str());
    Say(line);
  }
};

// A drive that knows three objects and answers NMT and expedited SDO.
class ScriptedDrive : public Participant {
 public:
  explicit ScriptedDrive(unsigned char node) : Participant("drive"), node_(node) {
    objects_[0x604000] = 0x0000;  // controlword
    objects_[0x101700] = 0;       // producer heartbeat time
    objects_[0x180005] = 20;      // TPDO1 event timer, ms
  }

 protected:
  void OnFrame(const can_frame& f) override {
    if (f.can_id == 0x000 && f.can_dlc >= 2 && (f.data[1] == node_ || f.data[1] == 0)) {
      if (f.data[0] == 0x81) Reply(0x700 + node_, {0x00}, 1);  // boot-up after reset
      return;
    }
    if (f.can_id != 0x600u + node_) return;
    const unsigned key = (static_cast<unsigned>(f.data[1] | (f.data[2] << 8)) << 8) | f.data[3];
    auto it = objects_.find(key);
    if (it == objects_.end()) {  // object does not exist
      Reply(0x580 + node_, {0x80, f.data[1], f.data[2], f.data[3], 0x00, 0x00, 0x02, 0x06}, 8);
      return;
    }
    if (f.data[0] == 0x40) {
      const unsigned v = it->second;
      Reply(0x580 + node_,
            {0x43, f.data[1], f.data[2], f.data[3], static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
             static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)},
            8);
    } else {
      it->second = f.data[4] | (f.data[5] << 8) | (f.data[6] << 16) | (static_cast<unsigned>(f.data[7]) << 24);
      Reply(0x580 + node_, {0x60, f.data[1], f.data[2], f.data[3], 0, 0, 0, 0}, 8);
    }
  }

 private:
  void Reply(unsigned id, std::initializer_list<unsigned char> bytes, unsigned char len) {
    can_frame frame{};
    frame.can_id = id;
    frame.can_dlc = len;
    int i = 0;
    for (unsigned char b : bytes) frame.data[i++] = b;
    Send(frame);
  }
  unsigned char node_;
  std::map<unsigned, unsigned> objects_;
};

class DemoDriver : public DriverCommon {
 public:
  using DriverCommon::DriverCommon;
  bool ActiveNode(unsigned char) override { return true; }
  unsigned short SetSpeedMode(unsigned char) override { return 0; }
  unsigned short EnableSpeedModeAndPdoMode(unsigned char, unsigned short) override { return 0; }
  bool CheckStatus(unsigned char) override { return true; }
  bool SaveAllParams(unsigned char) override { return true; }
  unsigned int GetNumberOfPulsesPerRevolution() override { return 0; }
};

void Step(const std::string& what, const std::string& result) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let the sniffer print first
  Say("   => " + what + ": " + result);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  drive_sim::CanHub hub("can0");
  std::string error;
  if (!hub.Start(&error)) {
    std::fprintf(stderr, "canopen_demo: %s\n", error.c_str());
    return 1;
  }
  const std::string address = "127.0.0.1:" + std::to_string(hub.port());
  setenv(axlebus::user_bus::kHubEnv, address.c_str(), 1);
  Say("== user-space CAN bus \"can0\" on " + address);

  Sniffer sniffer;
  sniffer.Start();
  ScriptedDrive drive(1);
  drive.Start();
  Say("== scripted drive: node 1, objects 0x6040:00, 0x1017:00, 0x1800:05 = 20 ms");

  Say("== library driver on can0");
  DemoDriver driver("can0");

  auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
  Say("-- ResetNode(1): NMT reset, 10 ms, NMT pre-operational");
  Step("ResetNode", yes(driver.ResetNode(1)));
  Say("-- StartNode(1)");
  driver.StartNode(1);
  Step("StartNode", "sent");
  Say("-- SetHeartbeatPacket(1, 500): unconfirmed");
  Step("SetHeartbeatPacket", yes(driver.SetHeartbeatPacket(1, 500)));
  Say("-- SdoWriteWithFeedback: controlword 0x6040:00 = 0x000F");
  Step("confirmed", yes(driver.SdoWriteWithFeedback(0x601, 0x2B, 0x6040, 0, 0x0F)));
  Say("-- IsActived(1): upload of the controlword");
  Step("IsActived", yes(driver.IsActived(1)));
  Say("-- GetTpdo0Period(1)");
  Step("GetTpdo0Period", std::to_string(driver.GetTpdo0Period(1)) + " ms");
  Say("-- SdoWriteWithFeedback: 0x2000:00, an object the drive does not have");
  Step("confirmed", yes(driver.SdoWriteWithFeedback(0x601, 0x23, 0x2000, 0, 1)));
  Say("-- IsActived(5): no drive answers at node 5");
  Step("IsActived", yes(driver.IsActived(5)));

  auto stats = hub.stats();
  Say("== " + std::to_string(stats.frames) + " frames on the bus, " + std::to_string(stats.dropped) + " dropped");
  drive.Stop();
  sniffer.Stop();
  return 0;
}
