// The user-space CAN bus: one hub owns one named bus and orders every frame of it, as
// bus arbitration would. Participants join over TCP on 127.0.0.1 (see axlebus/user_bus.h):
// the library's sockets in binary mode, independent tools such as python-can in
// socketcand raw mode.
#pragma once

#include <linux/can.h>

#include <atomic>
#include <chrono>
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

// Connections the hub holds at once, those still in the handshake included. One more is
// answered "< error too many participants >" and closed.
inline constexpr std::size_t kHubMaxParticipants = 512;
// Unread output (frames and replies) the hub keeps for one participant.
inline constexpr std::size_t kHubMaxBacklog = 16u << 20;
// A connection that has not chosen raw or binary mode by then is closed.
inline constexpr std::chrono::milliseconds kHubHandshakeTimeout{5000};
// python-can reads the "< ok >" of raw mode with one recv and wants it alone: frames for
// that client are held this long after it, then delivered in order.
inline constexpr std::chrono::milliseconds kHubRawModeSettle{50};
// With no descriptor left even to refuse a connection, the hub stops accepting this long.
inline constexpr std::chrono::milliseconds kHubAcceptPause{1000};

// What one misbehaving or crowding client can cost the hub. Tests shrink them.
struct HubLimits {
  std::size_t max_participants = kHubMaxParticipants;
  // Beyond it frames for the participant are dropped, as a full kernel receive buffer
  // drops them; a reply that does not fit ends the connection, since a lost reply would
  // leave the conversation out of step.
  std::size_t max_backlog = kHubMaxBacklog;
  std::chrono::milliseconds handshake_timeout = kHubHandshakeTimeout;
  std::chrono::milliseconds raw_mode_settle = kHubRawModeSettle;
  std::chrono::milliseconds accept_pause = kHubAcceptPause;
};

struct HubStats {
  std::uint64_t frames = 0;   // frames accepted from participants
  std::uint64_t dropped = 0;  // deliveries dropped because a participant fell too far behind
  std::size_t participants = 0;
  std::uint64_t refused = 0;  // connections refused: too many participants, or no descriptors
  std::uint64_t evicted = 0;  // connections the hub closed: unread replies, no handshake
};

class CanHub {
 public:
  using EventLog = std::function<void(const std::string&)>;

  // `port` 0 picks a free port. `log` receives one line per participant event.
  explicit CanHub(std::string bus_name, std::uint16_t port = 0, EventLog log = nullptr, HubLimits limits = {});
  ~CanHub();
  CanHub(const CanHub&) = delete;
  CanHub& operator=(const CanHub&) = delete;

  // Listens on 127.0.0.1 and starts the hub thread. False with `error` set on failure.
  bool Start(std::string* error);
  // Closes every participant (their reads fail as on a bus that went away) and stops.
  void Stop();

  std::uint16_t port() const { return port_; }
  const std::string& bus_name() const { return bus_name_; }
  const HubLimits& limits() const { return limits_; }
  HubStats stats();

  // Makes the frame writes of every binary participant of `host` fail (or work again).
  // Waits until each has applied it; returns how many did.
  std::size_t SetWriteFailure(const std::string& host, bool fail, int timeout_ms = 2000);

 private:
  struct Participant;
  struct Command;
  void Loop();
  int WaitTimeoutMs();
  void Accept();
  enum class SpareAccept { kRefused, kNothingWaiting, kNoSpare };
  SpareAccept AcceptWithSpare(int shortage);
  void Refuse(int fd, const char* reply);
  void PauseAccepting(int error);
  void Housekeeping();
  void Receive(Participant& p);
  void HandleText(Participant& p, const std::string& message);
  bool Reply(Participant& p, const std::string& text);
  void Route(const Participant& from, const can_frame& frame);
  void Queue(Participant& to, const can_frame& frame);
  void Release(Participant& p);
  void Flush(Participant& p);
  void Evict(Participant& p, const std::string& why);
  void Drop(int fd, const std::string& why);
  void CountStat(std::uint64_t HubStats::*counter);
  void RunCommands();
  void RunCommandsLocked();

  std::string bus_name_;
  std::uint16_t port_;
  EventLog log_;
  HubLimits limits_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  int spare_fd_ = -1;  // given up for a moment to refuse a connection when descriptors run out
  bool listening_ = false;
  std::chrono::steady_clock::time_point resume_accept_at_{};
  bool refusing_logged_ = false;  // "too many participants" said once until one leaves
  bool short_logged_ = false;     // "out of descriptors" said once until an accept works
  std::chrono::steady_clock::time_point next_sweep_{};
  std::thread thread_;
  std::atomic<bool> running_{false};
  int next_id_ = 1;
  std::map<int, std::unique_ptr<Participant>> participants_;  // by descriptor
  std::vector<int> dirty_;
  std::vector<int> settling_;  // raw-mode participants holding frames until their "< ok >" settles
  std::vector<std::pair<int, std::string>> evict_;

  std::mutex command_mutex_;
  std::condition_variable command_done_;
  std::deque<std::shared_ptr<Command>> commands_;
  std::vector<std::shared_ptr<Command>> pending_;

  std::mutex stats_mutex_;
  HubStats stats_;
};

}  // namespace drive_sim
