#include "drive_sim/can_hub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/can.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "axlebus/user_bus.h"

namespace drive_sim {
namespace {

namespace ub = axlebus::user_bus;
using Clock = std::chrono::steady_clock;

// A participant that stops reading may hold this much undelivered traffic before the
// hub drops frames for it (a kernel socket drops on a full receive buffer too).
constexpr std::size_t kMaxBacklog = 16u << 20;
// python-can reads the "< ok >" of raw mode with one recv and wants it alone.
constexpr auto kRawModeSettle = std::chrono::milliseconds(50);

std::string FormatRaw(const can_frame& frame) {
  timeval now{};
  gettimeofday(&now, nullptr);
  char text[96];
  const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
  int n = std::snprintf(text, sizeof(text), extended ? "< frame %08X %ld.%06ld " : "< frame %03X %ld.%06ld ",
                        frame.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK),
                        static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec));
  const int len = std::min<int>(frame.can_dlc, CAN_MAX_DLEN);
  for (int i = 0; i < len; ++i) n += std::snprintf(text + n, sizeof(text) - n, "%02X", frame.data[i]);
  // The trailing space keeps python-can's parser (which skips one character after each
  // message) in step.
  std::snprintf(text + n, sizeof(text) - n, " > ");
  return text;
}

bool ParseSend(const std::string& message, can_frame* frame) {
  std::istringstream in(message);
  std::string open, verb, id_text, len_text;
  if (!(in >> open >> verb >> id_text >> len_text) || verb != "send") return false;
  char* end = nullptr;
  unsigned long id = std::strtoul(id_text.c_str(), &end, 16);
  if (*end != '\0' || id > CAN_EFF_MASK) return false;
  unsigned long len = std::strtoul(len_text.c_str(), &end, 16);
  if (*end != '\0' || len > CAN_MAX_DLEN) return false;
  *frame = can_frame{};
  frame->can_id = static_cast<canid_t>(id);
  if (id > CAN_SFF_MASK || id_text.size() == 8) frame->can_id |= CAN_EFF_FLAG;
  frame->can_dlc = static_cast<uint8_t>(len);
  for (unsigned long i = 0; i < len; ++i) {
    std::string byte;
    if (!(in >> byte)) return false;
    unsigned long value = std::strtoul(byte.c_str(), &end, 16);
    if (*end != '\0' || value > 0xFF) return false;
    frame->data[i] = static_cast<uint8_t>(value);
  }
  return true;
}

}  // namespace

enum class Mode { kHello, kOpened, kRaw, kBinary };

struct CanHub::Participant {
  int fd = -1;
  int id = 0;
  Mode mode = Mode::kHello;
  std::string in;
  std::string out;
  std::size_t out_pos = 0;
  bool watching_out = false;
  std::string host;
  bool loopback = true;
  bool recv_own = false;
  Clock::time_point ready_at{};
};

struct CanHub::Command {
  std::string host;
  bool fail = false;
  std::vector<int> waiting;  // descriptors still to acknowledge
  std::size_t applied = 0;
  bool sent = false;
  bool done = false;
};

CanHub::CanHub(std::string bus_name, std::uint16_t port, EventLog log)
    : bus_name_(std::move(bus_name)), port_(port), log_(std::move(log)) {}

CanHub::~CanHub() { Stop(); }

bool CanHub::Start(std::string* error) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another host
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0 ||
      ::listen(listen_fd_, 64) < 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t size = sizeof(address);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);

  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listen_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &event);
  event.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
  running_ = true;
  thread_ = std::thread(&CanHub::Loop, this);
  return true;
}

void CanHub::Stop() {
  if (!running_.exchange(false)) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
  thread_.join();
  for (auto& entry : participants_) ::close(entry.first);
  participants_.clear();
  ::close(listen_fd_);
  ::close(epoll_fd_);
  ::close(wake_fd_);
  std::lock_guard<std::mutex> lock(command_mutex_);
  for (auto& command : pending_) command->done = true;
  for (auto& command : commands_) command->done = true;
  pending_.clear();
  commands_.clear();
  command_done_.notify_all();
}

HubStats CanHub::stats() {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

std::size_t CanHub::SetWriteFailure(const std::string& host, bool fail, int timeout_ms) {
  auto command = std::make_shared<Command>();
  command->host = host;
  command->fail = fail;
  std::unique_lock<std::mutex> lock(command_mutex_);
  if (!running_) return 0;
  commands_.push_back(command);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
  command_done_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return command->done; });
  return command->applied;
}

void CanHub::Loop() {
  epoll_event events[64];
  while (running_) {
    int count = ::epoll_wait(epoll_fd_, events, 64, 100);
    for (int i = 0; i < count && running_; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_fd_) {
        Accept();
      } else if (fd == wake_fd_) {
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(wake_fd_, &value, sizeof(value));
        RunCommands();
      } else {
        auto it = participants_.find(fd);
        if (it == participants_.end()) continue;
        if (events[i].events & EPOLLOUT) Flush(*it->second);
        it = participants_.find(fd);
        if (it != participants_.end() && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
          Receive(*it->second);
      }
    }
    for (int fd : dirty_) {
      auto it = participants_.find(fd);
      if (it != participants_.end()) Flush(*it->second);
    }
    dirty_.clear();
  }
}

void CanHub::Accept() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto p = std::make_unique<Participant>();
    p->fd = fd;
    p->id = next_id_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    p->out = "< hi >";
    dirty_.push_back(fd);
    participants_[fd] = std::move(p);
    std::lock_guard<std::mutex> lock(stats_mutex_);
    stats_.participants = participants_.size();
  }
}

void CanHub::Receive(Participant& p) {
  char chunk[65536];
  const int fd = p.fd;
  ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Drop(fd, n == 0 ? "left" : std::strerror(errno));
    return;
  }
  if (n < 0) return;
  p.in.append(chunk, static_cast<std::size_t>(n));

  std::size_t pos = 0;
  while (pos < p.in.size()) {
    if (p.mode == Mode::kBinary) {
      if (p.in.size() - pos < sizeof(can_frame)) break;
      can_frame frame;
      std::memcpy(&frame, p.in.data() + pos, sizeof(frame));
      pos += sizeof(frame);
      if (frame.can_id == ub::kControlId) {
        const uint8_t op = frame.data[0] & static_cast<uint8_t>(~ub::kAck);
        std::lock_guard<std::mutex> lock(command_mutex_);
        for (auto& command : pending_) {
          const uint8_t wanted = command->fail ? ub::kOpWriteFailOn : ub::kOpWriteFailOff;
          auto it = std::find(command->waiting.begin(), command->waiting.end(), fd);
          if (op == wanted && it != command->waiting.end()) {
            command->waiting.erase(it);
            ++command->applied;
            break;
          }
        }
        RunCommandsLocked();
        continue;
      }
      Route(p, frame);
      continue;
    }
    const std::size_t open = p.in.find('<', pos);
    if (open == std::string::npos) {
      pos = p.in.size();
      break;
    }
    const std::size_t close = p.in.find('>', open);
    if (close == std::string::npos) {
      pos = open;
      if (p.in.size() - open > 256) pos = p.in.size();  // garbage, not a message
      break;
    }
    std::string message = p.in.substr(open, close - open + 1);
    pos = close + 1;
    HandleText(p, message);
    if (participants_.find(fd) == participants_.end()) return;
  }
  p.in.erase(0, pos);
}

void CanHub::HandleText(Participant& p, const std::string& message) {
  std::istringstream in(message);
  std::string open, verb;
  in >> open >> verb;
  auto reply = [&](const std::string& text) {
    p.out.append(text);
    dirty_.push_back(p.fd);
  };
  switch (p.mode) {
    case Mode::kHello: {
      std::string name;
      in >> name;
      if (verb == "open" && name == bus_name_) {
        p.mode = Mode::kOpened;
        reply("< ok >");
      } else {
        reply("< error could not open bus " + name + " >");
      }
      return;
    }
    case Mode::kOpened:
      if (verb == "rawmode") {
        p.mode = Mode::kRaw;
        p.host = "socketcand#" + std::to_string(p.id);
        p.ready_at = Clock::now() + kRawModeSettle;
        reply("< ok >");
      } else if (verb == "binmode") {
        std::string host;
        int loopback = 0, recv_own = 0;
        if (!(in >> host >> loopback >> recv_own)) {
          reply("< error binmode HOST LOOPBACK RECVOWN >");
          return;
        }
        p.mode = Mode::kBinary;
        p.host = host;
        p.loopback = loopback != 0;
        p.recv_own = recv_own != 0;
        reply("< ok >");
      } else {
        reply("< error unknown mode " + verb + " >");
        return;
      }
      if (log_) log_("participant " + std::to_string(p.id) + " joined (" + verb + ", host " + p.host + ")");
      return;
    case Mode::kRaw: {
      can_frame frame;
      if (verb == "send" && ParseSend(message, &frame)) Route(p, frame);
      else if (verb == "echo") reply("< echo >");
      else reply("< error bad command >");
      return;
    }
    case Mode::kBinary:
      return;
  }
}

void CanHub::Route(const Participant& from, const can_frame& frame) {
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    ++stats_.frames;
  }
  for (auto& entry : participants_) {
    Participant& to = *entry.second;
    if (to.mode != Mode::kBinary && to.mode != Mode::kRaw) continue;
    const bool same = &to == &from;
    const bool deliver = same ? (from.loopback && from.recv_own)
                              : (to.host != from.host || from.loopback);
    if (deliver) Queue(to, frame);
  }
}

void CanHub::Queue(Participant& to, const can_frame& frame) {
  if (to.out.size() - to.out_pos > kMaxBacklog ||
      (to.mode == Mode::kRaw && Clock::now() < to.ready_at)) {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    ++stats_.dropped;
    return;
  }
  if (to.mode == Mode::kBinary)
    to.out.append(reinterpret_cast<const char*>(&frame), sizeof(frame));
  else
    to.out.append(FormatRaw(frame));
  dirty_.push_back(to.fd);
}

void CanHub::Flush(Participant& p) {
  while (p.out_pos < p.out.size()) {
    ssize_t n = ::send(p.fd, p.out.data() + p.out_pos, p.out.size() - p.out_pos, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        Drop(p.fd, std::strerror(errno));
        return;
      }
      break;
    }
    p.out_pos += static_cast<std::size_t>(n);
  }
  if (p.out_pos == p.out.size()) {
    p.out.clear();
    p.out_pos = 0;
  } else if (p.out_pos > (1u << 20)) {
    p.out.erase(0, p.out_pos);
    p.out_pos = 0;
  }
  const bool want_out = !p.out.empty();
  if (want_out != p.watching_out) {
    epoll_event event{};
    event.events = EPOLLIN | (want_out ? EPOLLOUT : 0u);
    event.data.fd = p.fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, p.fd, &event);
    p.watching_out = want_out;
  }
}

void CanHub::Drop(int fd, const std::string& why) {
  auto it = participants_.find(fd);
  if (it == participants_.end()) return;
  if (log_ && it->second->mode != Mode::kHello)
    log_("participant " + std::to_string(it->second->id) + " " + why);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  participants_.erase(it);
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    stats_.participants = participants_.size();
  }
  std::lock_guard<std::mutex> lock(command_mutex_);
  for (auto& command : pending_) command->waiting.erase(std::remove(command->waiting.begin(), command->waiting.end(), fd), command->waiting.end());
  RunCommandsLocked();
}

void CanHub::RunCommands() {
  std::lock_guard<std::mutex> lock(command_mutex_);
  RunCommandsLocked();
}

void CanHub::RunCommandsLocked() {
  while (!commands_.empty()) {
    auto command = commands_.front();
    commands_.pop_front();
    can_frame record{};
    record.can_id = ub::kControlId;
    record.can_dlc = 1;
    record.data[0] = command->fail ? ub::kOpWriteFailOn : ub::kOpWriteFailOff;
    for (auto& entry : participants_) {
      Participant& p = *entry.second;
      if (p.mode != Mode::kBinary || p.host != command->host) continue;
      p.out.append(reinterpret_cast<const char*>(&record), sizeof(record));
      dirty_.push_back(p.fd);
      command->waiting.push_back(p.fd);
    }
    pending_.push_back(command);
  }
  bool finished = false;
  for (auto& command : pending_) {
    if (command->waiting.empty() && !command->done) {
      command->done = true;
      finished = true;
    }
  }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [](auto& c) { return c->done; }),
                 pending_.end());
  if (finished) command_done_.notify_all();
}

}  // namespace drive_sim
