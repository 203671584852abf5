// The user-space CAN bus: one hub owns one named bus and orders every frame of it, as
// bus arbitration would. Participants join over TCP on 127.0.0.1 (see axlebus/user_bus.h):
// the library's sockets in binary mode, independent tools such as python-can in
// socketcand raw mode.
#pragma once

#include <linux/can.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drive_sim {

struct HubStats {
  std::uint64_t frames = 0;   // frames accepted from participants
  std::uint64_t dropped = 0;  // deliveries dropped because a participant fell too far behind
  std::size_t participants = 0;
};

class CanHub {
 public:
  using EventLog = std::function<void(const std::string&)>;

  // `port` 0 picks a free port. `log` receives one line per participant event.
  explicit CanHub(std::string bus_name, std::uint16_t port = 0, EventLog log = nullptr);
  ~CanHub();
  CanHub(const CanHub&) = delete;
  CanHub& operator=(const CanHub&) = delete;

  // Listens on 127.0.0.1 and starts the hub thread. False with `error` set on failure.
  bool Start(std::string* error);
  // Closes every participant (their reads fail as on a bus that went away) and stops.
  void Stop();

  std::uint16_t port() const { return port_; }
  const std::string& bus_name() const { return bus_name_; }
  HubStats stats();

  // Makes the frame writes of every binary participant of `host` fail (or work again).
  // Waits until each has applied it; returns how many did.
  std::size_t SetWriteFailure(const std::string& host, bool fail, int timeout_ms = 2000);

 private:
  struct Participant;
  struct Command;
  void Loop();
  void Accept();
  void Receive(Participant& p);
  void HandleText(Participant& p, const std::string& message);
  void Route(const Participant& from, const can_frame& frame);
  void Queue(Participant& to, const can_frame& frame);
  void Flush(Participant& p);
  void Drop(int fd, const std::string& why);
  void RunCommands();
  void RunCommandsLocked();

  std::string bus_name_;
  std::uint16_t port_;
  EventLog log_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> running_{false};
  int next_id_ = 1;
  std::map<int, std::unique_ptr<Participant>> participants_;  // by descriptor
  std::vector<int> dirty_;

  std::mutex command_mutex_;
  std::condition_variable command_done_;
  std::deque<std::shared_ptr<Command>> commands_;
  std::vector<std::shared_ptr<Command>> pending_;

  std::mutex stats_mutex_;
  HubStats stats_;
};

}  // namespace drive_sim
