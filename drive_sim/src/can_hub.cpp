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
#include <charconv>
#include <cstring>
#include <string_view>

#include "axlebus/user_bus.h"

namespace drive_sim {
namespace {

namespace ub = axlebus::user_bus;
using Clock = std::chrono::steady_clock;

// How often connections in the handshake are checked against their deadline.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

std::string FormatRaw(const can_frame& frame) {
  timeval now{};
  gettimeofday(&now, nullptr);
  char text[96];
  const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
  int n = std::snprintf(text, sizeof(text), extended ? "< frame %08X %ld.%06ld " : "< frame %03X %ld.%06ld ",
                        frame.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK), static_cast<long>(now.tv_sec),
                        static_cast<long>(now.tv_usec));
  const int len = std::min<int>(frame.can_dlc, CAN_MAX_DLEN);
  for (int i = 0; i < len; ++i) n += std::snprintf(text + n, sizeof(text) - n, "%02X", frame.data[i]);
  // The trailing space keeps python-can's parser (which skips one character after each
  // message) in step.
  std::snprintf(text + n, sizeof(text) - n, " > ");
  return text;
}

// The words of "< verb arg ... >", split at spaces only: a tab, a NUL or any other byte
// stays inside its word, where the strict checks below refuse it.
std::vector<std::string_view> Words(std::string_view message) {
  std::vector<std::string_view> words;
  message.remove_prefix(1);  // '<'
  message.remove_suffix(1);  // '>'
  std::size_t pos = 0;
  while (pos < message.size()) {
    if (message[pos] == ' ') {
      ++pos;
      continue;
    }
    std::size_t end = message.find(' ', pos);
    if (end == std::string_view::npos) end = message.size();
    words.push_back(message.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// A number in hexadecimal digits only: no sign, prefix, space or NUL, 1 to `max_digits`
// digits, the whole word consumed, at most `max`.
bool ParseHex(std::string_view word, std::size_t max_digits, unsigned long max, unsigned long* value) {
  if (word.empty() || word.size() > max_digits) return false;
  for (char c : word) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!digit) return false;
  }
  unsigned long v = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), v, 16);
  if (error != std::errc() || end != word.data() + word.size() || v > max) return false;
  *value = v;
  return true;
}

// "< send ID LEN B0 .. Bn >" as socketcand and python-can write it: ID of 1 to 8 hex
// digits (8 digits, or a value above 7FF, make it extended), LEN 0 to 8, then exactly LEN
// bytes of 1 or 2 hex digits. Returns the refusal, or "" with `frame` filled in.
std::string ParseSend(const std::vector<std::string_view>& words, can_frame* frame) {
  unsigned long id = 0, len = 0;
  if (words.size() < 3) return "< error send needs an identifier, a length and the data >";
  if (!ParseHex(words[1], 8, CAN_EFF_MASK, &id)) return "< error bad identifier: 1 to 8 hex digits up to 1FFFFFFF >";
  if (!ParseHex(words[2], 2, CAN_MAX_DLEN, &len)) return "< error bad length: a hex number 0 to 8 >";
  if (words.size() != 3 + len)
    return "< error send of length " + std::to_string(len) + " needs " + std::to_string(len) + " data bytes, not " +
           std::to_string(words.size() - 3) + " >";
  can_frame parsed{};
  parsed.can_id = static_cast<canid_t>(id);
  if (id > CAN_SFF_MASK || words[1].size() == 8) parsed.can_id |= CAN_EFF_FLAG;
  parsed.can_dlc = static_cast<std::uint8_t>(len);
  for (unsigned long i = 0; i < len; ++i) {
    unsigned long value = 0;
    if (!ParseHex(words[3 + i], 2, 0xFF, &value))
      return "< error bad data byte " + std::to_string(i) + ": 1 or 2 hex digits >";
    parsed.data[i] = static_cast<std::uint8_t>(value);
  }
  *frame = parsed;
  return "";
}

// A word of the client's, fit to quote in a reply: printable, without the brackets that
// would end the message early.
std::string Quote(std::string_view word) {
  std::string out;
  for (char c : word.substr(0, 64)) {
    const bool plain = c > ' ' && c < 0x7F && c != '<' && c != '>';
    out.push_back(plain ? c : '?');
  }
  return out;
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
  Clock::time_point handshake_deadline{};
  // Raw mode: frames formatted while the "< ok >" settles, delivered after it.
  bool settling = false;
  Clock::time_point ready_at{};
  std::string held;
  bool evicted = false;

  std::size_t backlog() const { return out.size() - out_pos + held.size(); }
  std::string name() const {
    std::string text = "participant " + std::to_string(id);
    if (mode == Mode::kRaw || mode == Mode::kBinary) return text + " (host " + host + ")";
    return text + " (in the handshake)";
  }
};

struct CanHub::Command {
  std::string host;
  bool fail = false;
  std::vector<int> waiting;  // descriptors still to acknowledge
  std::size_t applied = 0;
  bool sent = false;
  bool done = false;
};

CanHub::CanHub(std::string bus_name, std::uint16_t port, EventLog log, HubLimits limits)
    : bus_name_(std::move(bus_name)), port_(port), log_(std::move(log)), limits_(limits) {}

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
  spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listen_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &event);
  listening_ = true;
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
  dirty_.clear();
  settling_.clear();
  evict_.clear();
  ::close(listen_fd_);
  ::close(epoll_fd_);
  ::close(wake_fd_);
  if (spare_fd_ >= 0) ::close(spare_fd_);
  spare_fd_ = -1;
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

void CanHub::CountStat(std::uint64_t HubStats::*counter) {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  ++(stats_.*counter);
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

int CanHub::WaitTimeoutMs() {
  auto next = Clock::now() + kSweepEvery;
  for (int fd : settling_) {
    auto it = participants_.find(fd);
    if (it != participants_.end()) next = std::min(next, it->second->ready_at);
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, kSweepEvery.count()));
}

void CanHub::Loop() {
  epoll_event events[64];
  while (running_) {
    int count = ::epoll_wait(epoll_fd_, events, 64, WaitTimeoutMs());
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
        if (it == participants_.end() || it->second->evicted) continue;
        if (events[i].events & EPOLLOUT) Flush(*it->second);
        it = participants_.find(fd);
        if (it != participants_.end() && !it->second->evicted && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
          Receive(*it->second);
      }
    }
    Housekeeping();
    for (int fd : dirty_) {
      auto it = participants_.find(fd);
      if (it != participants_.end() && !it->second->evicted) Flush(*it->second);
    }
    dirty_.clear();
    // Evicted participants go last, once nothing of this round refers to them.
    std::vector<std::pair<int, std::string>> evict;
    evict.swap(evict_);
    for (auto& [fd, why] : evict) Drop(fd, why);
  }
}

void CanHub::Housekeeping() {
  const auto now = Clock::now();
  if (!settling_.empty()) {
    std::vector<int> still;
    for (int fd : settling_) {
      auto it = participants_.find(fd);
      if (it == participants_.end() || !it->second->settling) continue;
      if (now >= it->second->ready_at) Release(*it->second);
      else still.push_back(fd);
    }
    settling_.swap(still);
  }
  if (!listening_ && now >= resume_accept_at_) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listen_fd_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &event);
    listening_ = true;
    if (spare_fd_ < 0) spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log_) log_("accepting connections again");
  }
  if (now < next_sweep_) return;
  next_sweep_ = now + kSweepEvery;
  for (auto& entry : participants_) {
    Participant& p = *entry.second;
    if ((p.mode == Mode::kHello || p.mode == Mode::kOpened) && now >= p.handshake_deadline)
      Evict(p, "disconnected: no handshake within " + std::to_string(limits_.handshake_timeout.count()) + " ms");
  }
}

void CanHub::Accept() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      const int error = errno;
      // Out of descriptors: the connection stays queued and the listener stays readable,
      // so returning now would spin. Take it off the queue with the spare descriptor and
      // refuse it; with no spare, stop listening for a while.
      if (error == EMFILE || error == ENFILE) {
        const SpareAccept result = AcceptWithSpare(error);
        if (result == SpareAccept::kRefused) continue;
        // The queue is empty. accept() reports the missing descriptor before it looks at
        // the queue, so trying again now would fail the same way for ever.
        if (result == SpareAccept::kNothingWaiting) return;
      }
      PauseAccepting(error);
      return;
    }
    if (participants_.size() >= limits_.max_participants) {
      if (!refusing_logged_ && log_)
        log_("refusing connections: " + std::to_string(participants_.size()) + " participants, the limit");
      refusing_logged_ = true;
      Refuse(fd, "< error too many participants >");
      continue;
    }
    short_logged_ = false;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto p = std::make_unique<Participant>();
    p->fd = fd;
    p->id = next_id_++;
    p->handshake_deadline = Clock::now() + limits_.handshake_timeout;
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

CanHub::SpareAccept CanHub::AcceptWithSpare(int shortage) {
  if (spare_fd_ < 0) return SpareAccept::kNoSpare;
  ::close(spare_fd_);
  spare_fd_ = -1;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int error = errno;
  if (fd >= 0) {
    if (!short_logged_ && log_)
      log_("out of descriptors (" + std::string(std::strerror(shortage)) + "): refusing connections until some close");
    short_logged_ = true;
    Refuse(fd, "< error hub out of descriptors >");
  }
  spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (spare_fd_ < 0) return SpareAccept::kNoSpare;  // another thread took it meanwhile
  if (fd >= 0) return SpareAccept::kRefused;
  return error == EAGAIN || error == EWOULDBLOCK ? SpareAccept::kNothingWaiting : SpareAccept::kNoSpare;
}

void CanHub::Refuse(int fd, const char* reply) {
  CountStat(&HubStats::refused);
  [[maybe_unused]] ssize_t n = ::send(fd, reply, std::strlen(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Whatever the client sent already is read away: closing over unread data would reset
  // the connection, and the reset can overtake the reply.
  ::shutdown(fd, SHUT_WR);
  char sink[512];
  while (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

void CanHub::PauseAccepting(int error) {
  if (!listening_) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  listening_ = false;
  resume_accept_at_ = Clock::now() + limits_.accept_pause;
  if (log_)
    log_("cannot accept connections (" + std::string(std::strerror(error)) + "): not listening for " +
         std::to_string(limits_.accept_pause.count()) + " ms");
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
  while (pos < p.in.size() && !p.evicted) {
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
  }
  if (p.evicted) p.in.clear();
  else p.in.erase(0, pos);
}

bool CanHub::Reply(Participant& p, const std::string& text) {
  if (p.backlog() + text.size() > limits_.max_backlog) {
    Evict(p, "disconnected: it leaves its replies unread (" + std::to_string(p.backlog()) +
                 " bytes queued, the limit is " + std::to_string(limits_.max_backlog) + ")");
    return false;
  }
  p.out.append(text);
  dirty_.push_back(p.fd);
  return true;
}

void CanHub::HandleText(Participant& p, const std::string& message) {
  const std::vector<std::string_view> words = Words(message);
  const std::string_view verb = words.empty() ? std::string_view() : words[0];
  switch (p.mode) {
    case Mode::kHello: {
      if (verb == "open" && words.size() == 2 && words[1] == bus_name_) {
        p.mode = Mode::kOpened;
        Reply(p, "< ok >");
      } else {
        Reply(p, "< error could not open bus " + Quote(words.size() > 1 ? words[1] : "") + " >");
      }
      return;
    }
    case Mode::kOpened:
      if (verb == "rawmode" && words.size() == 1) {
        if (!Reply(p, "< ok >")) return;
        p.mode = Mode::kRaw;
        p.host = "socketcand#" + std::to_string(p.id);
        p.settling = true;
        p.ready_at = Clock::now() + limits_.raw_mode_settle;
        settling_.push_back(p.fd);
      } else if (verb == "binmode") {
        auto flag = [](std::string_view word) { return word == "0" || word == "1"; };
        if (words.size() != 4 || !flag(words[2]) || !flag(words[3])) {
          Reply(p, "< error binmode HOST LOOPBACK RECVOWN >");
          return;
        }
        if (!Reply(p, "< ok >")) return;
        p.mode = Mode::kBinary;
        p.host = std::string(words[1]);
        p.loopback = words[2] == "1";
        p.recv_own = words[3] == "1";
      } else {
        Reply(p, "< error unknown mode " + Quote(verb) + " >");
        return;
      }
      if (log_)
        log_("participant " + std::to_string(p.id) + " joined (" + std::string(verb) + ", host " + p.host + ")");
      return;
    case Mode::kRaw: {
      if (verb == "send") {
        can_frame frame;
        const std::string refusal = ParseSend(words, &frame);
        if (refusal.empty()) Route(p, frame);
        else Reply(p, refusal);
      } else if (verb == "echo" && words.size() == 1) {
        Reply(p, "< echo >");
      } else {
        Reply(p, "< error bad command >");
      }
      return;
    }
    case Mode::kBinary: return;
  }
}

void CanHub::Route(const Participant& from, const can_frame& frame) {
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    ++stats_.frames;
  }
  for (auto& entry : participants_) {
    Participant& to = *entry.second;
    if ((to.mode != Mode::kBinary && to.mode != Mode::kRaw) || to.evicted) continue;
    const bool same = &to == &from;
    const bool deliver = same ? (from.loopback && from.recv_own) : (to.host != from.host || from.loopback);
    if (deliver) Queue(to, frame);
  }
}

void CanHub::Queue(Participant& to, const can_frame& frame) {
  if (to.settling && Clock::now() >= to.ready_at) Release(to);
  const std::string raw = to.mode == Mode::kRaw ? FormatRaw(frame) : std::string();
  const std::size_t size = to.mode == Mode::kRaw ? raw.size() : sizeof(frame);
  if (to.backlog() + size > limits_.max_backlog) {
    CountStat(&HubStats::dropped);
    return;
  }
  if (to.settling) {
    to.held.append(raw);
    return;
  }
  if (to.mode == Mode::kBinary) to.out.append(reinterpret_cast<const char*>(&frame), sizeof(frame));
  else to.out.append(raw);
  dirty_.push_back(to.fd);
}

void CanHub::Release(Participant& p) {
  p.settling = false;
  if (p.held.empty()) return;
  p.out.append(p.held);
  std::string().swap(p.held);
  dirty_.push_back(p.fd);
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
    // A backlog once near the limit should not keep its memory after it is sent.
    if (p.out.capacity() > (1u << 20)) std::string().swap(p.out);
    else p.out.clear();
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

void CanHub::Evict(Participant& p, const std::string& why) {
  if (p.evicted) return;
  p.evicted = true;
  CountStat(&HubStats::evicted);
  evict_.emplace_back(p.fd, why);
}

void CanHub::Drop(int fd, const std::string& why) {
  auto it = participants_.find(fd);
  if (it == participants_.end()) return;
  Participant& p = *it->second;
  // Evictions are always logged, naming the participant; ordinary leaving only once it
  // had joined.
  if (log_ && p.evicted) log_(p.name() + " " + why);
  else if (log_ && p.mode != Mode::kHello) log_("participant " + std::to_string(p.id) + " " + why);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  participants_.erase(it);
  if (participants_.size() < limits_.max_participants) refusing_logged_ = false;
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    stats_.participants = participants_.size();
  }
  std::lock_guard<std::mutex> lock(command_mutex_);
  for (auto& command : pending_)
    command->waiting.erase(std::remove(command->waiting.begin(), command->waiting.end(), fd), command->waiting.end());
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
      if (p.mode != Mode::kBinary || p.host != command->host || p.evicted) continue;
      if (p.backlog() + sizeof(record) > limits_.max_backlog) {
        // A control record cannot be dropped like a frame: the participant would never
        // learn of the change.
        Evict(p, "disconnected: it leaves its input unread (" + std::to_string(p.backlog()) +
                     " bytes queued, the limit is " + std::to_string(limits_.max_backlog) + ")");
        continue;
      }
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
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [](auto& c) { return c->done; }), pending_.end());
  if (finished) command_done_.notify_all();
}

}  // namespace drive_sim
