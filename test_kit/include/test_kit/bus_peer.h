// Test fixtures for the user-space bus: an in-process hub, and a peer on it that stands
// for another host (a drive, a sniffer): it sees every frame and can answer frames.
#pragma once

#include <linux/can.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "axlebus/can_socket.h"
#include "drive_sim/can_hub.h"

namespace axlebus_test {

can_frame MakeFrame(canid_t id, std::initializer_list<unsigned char> bytes);
std::string Hex(const can_frame& frame);  // "601 [8] 40 40 60 00 00 00 00 00"

// Starts a hub for bus `name` on a free port and points AXLEBUS_CAN_HUB at it.
class TestBus {
 public:
  explicit TestBus(const std::string& name = "can0");
  ~TestBus();
  drive_sim::CanHub& hub() { return hub_; }
  std::string address() const;

 private:
  drive_sim::CanHub hub_;
};

class BusPeer {
 public:
  // Called on the peer's reader thread for every frame; it may Send() answers.
  using Handler = std::function<void(const can_frame&, BusPeer&)>;

  explicit BusPeer(const std::string& host = "peer", const std::string& bus = "can0");
  ~BusPeer();

  void SetHandler(Handler handler);
  bool Send(const can_frame& frame);
  bool Send(canid_t id, std::initializer_list<unsigned char> bytes) { return Send(MakeFrame(id, bytes)); }
  // First received frame (oldest first, consumed) that matches `id`, within `timeout`.
  std::optional<can_frame> Expect(canid_t id, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Every frame received so far (consumed).
  std::vector<can_frame> TakeAll();
  // Waits until `count` frames were received in total since the last Take/Expect.
  bool WaitCount(std::size_t count, std::chrono::milliseconds timeout);

 private:
  void ReadLoop();
  axlebus::CanSocket socket_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, can_frame>> frames_;
  Handler handler_;
  bool stop_ = false;

 public:
  // Arrival times of the frames handed out last by Expect (for spacing checks).
  std::chrono::steady_clock::time_point last_arrival;
};

}  // namespace axlebus_test
