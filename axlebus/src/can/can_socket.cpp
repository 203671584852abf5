#include "axlebus/can_socket.h"

#include <arpa/inet.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "axlebus/user_bus.h"

namespace axlebus {
namespace {

constexpr int kHandshakeTimeoutMs = 2000;

// "PORT", "127.0.0.1:PORT" or "localhost:PORT"; anything else is refused so that the
// bus never leaves this host.
bool ParseHub(const char* text, uint16_t* port, std::string* error) {
  std::string value(text);
  std::string port_text = value;
  auto colon = value.rfind(':');
  if (colon != std::string::npos) {
    std::string host = value.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") {
      *error = std::string(user_bus::kHubEnv) + "=" + value + ": the user-space bus only runs on 127.0.0.1";
      return false;
    }
    port_text = value.substr(colon + 1);
  }
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end != '\0' || errno != 0 || number < 1 || number > 65535) {
    *error = std::string(user_bus::kHubEnv) + "=" + value + ": expected PORT or 127.0.0.1:PORT";
    return false;
  }
  *port = static_cast<uint16_t>(number);
  return true;
}

// Reads one "< ... >" message of the handshake, byte by byte so that no binary record
// that follows it is swallowed.
bool ReadMessage(int fd, std::string* message) {
  message->clear();
  char c = 0;
  while (message->size() < 256) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) return false;
    if (message->empty() && c != '<') continue;
    message->push_back(c);
    if (c == '>') return true;
  }
  return false;
}

bool SendText(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace

bool UserBusSelected() { return std::getenv(user_bus::kHubEnv) != nullptr; }

CanSocket::CanSocket() {
  const char* host = std::getenv(user_bus::kHostEnv);
  host_ = (host != nullptr && *host != '\0') ? host : user_bus::kDefaultHost;
  filters_.push_back(can_filter{0, 0});
}

CanSocket::~CanSocket() { Close(); }

bool CanSocket::Open() {
  interrupted_ = false;  // a socket opened again reads again
  const char* hub = std::getenv(user_bus::kHubEnv);
  user_space_ = hub != nullptr;
  if (user_space_) {
    uint16_t port = 0;
    if (!ParseHub(hub, &port, &error_)) {
      errno = EINVAL;
      return false;
    }
    hub_ = std::to_string(port);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  } else {
    fd_ = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  }
  if (fd_ < 0) return false;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    int saved = errno;
    ::close(fd_);
    fd_ = -1;
    errno = saved;
    return false;
  }
  return true;
}

int CanSocket::SetFilters(const void* filters, int length) {
  if (length < 0 || length % static_cast<int>(sizeof(can_filter)) != 0) {
    errno = EINVAL;
    return -1;
  }
  if (length > 0 && filters == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (!user_space_) {
    return ::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, filters, static_cast<socklen_t>(length));
  }
  const auto* first = static_cast<const can_filter*>(filters);
  std::lock_guard<std::mutex> lock(filter_mutex_);
  filters_.assign(first, first + length / sizeof(can_filter));
  return 0;
}

int CanSocket::SetLoopback(bool on) {
  if (!user_space_) {
    int value = on ? 1 : 0;
    return ::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &value, sizeof(value));
  }
  loopback_ = on;  // told to the hub when the socket joins the bus
  return 0;
}

int CanSocket::SetRecvOwn(bool on) {
  if (!user_space_) {
    int value = on ? 1 : 0;
    return ::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &value, sizeof(value));
  }
  recv_own_ = on;
  return 0;
}

bool CanSocket::Bind(const char* device) {
  if (std::strlen(device) >= IFNAMSIZ) {
    error_ =
        std::string("interface name \"") + device + "\" is longer than " + std::to_string(IFNAMSIZ - 1) + " characters";
    errno = ENAMETOOLONG;
    return false;
  }
  if (user_space_) return JoinHub(device);

  ifreq request{};
  std::strncpy(request.ifr_name, device, IFNAMSIZ - 1);
  // A failed lookup must end here: binding with index 0 would succeed, and the kernel reads
  // index 0 as every CAN interface of the host.
  if (::ioctl(fd_, SIOCGIFINDEX, &request) < 0) {
    error_ = std::string("interface ") + device + ": " + std::strerror(errno);
    return false;
  }
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = request.ifr_ifindex;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    error_ = std::string("interface ") + device + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CanSocket::JoinHub(const char* device) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(hub_)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string where = "user-space bus hub at 127.0.0.1:" + hub_;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    error_ = where + ": " + std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  timeval limit{kHandshakeTimeoutMs / 1000, static_cast<suseconds_t>(kHandshakeTimeoutMs % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

  std::string reply;
  const std::string mode = "< binmode " + host_ + " " + (loopback_ ? "1" : "0") + " " + (recv_own_ ? "1" : "0") + " >";
  bool ok = ReadMessage(fd_, &reply) && reply == "< hi >" && SendText(fd_, std::string("< open ") + device + " >") &&
            ReadMessage(fd_, &reply) && reply == "< ok >" && SendText(fd_, mode) && ReadMessage(fd_, &reply) &&
            reply == "< ok >";
  if (!ok) {
    error_ = where + ": bus \"" + device + "\" refused" + (reply.empty() ? "" : " (" + reply + ")");
    errno = ENODEV;
    return false;
  }
  timeval forever{0, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof(forever));
  return true;
}

bool FiltersAccept(const std::vector<can_filter>& filters, canid_t id) {
  for (const can_filter& filter : filters) {
    const canid_t wanted = filter.can_id & ~static_cast<canid_t>(CAN_INV_FILTER);
    const bool match = (id & filter.can_mask) == (wanted & filter.can_mask);
    if (match != ((filter.can_id & CAN_INV_FILTER) != 0)) return true;
  }
  return false;
}

bool CanSocket::Accepts(canid_t id) {
  std::lock_guard<std::mutex> lock(filter_mutex_);
  return FiltersAccept(filters_, id);
}

void CanSocket::HandleControl(const can_frame& record) {
  const uint8_t op = record.data[0];
  if (op == user_bus::kOpWriteFailOn) write_fail_ = true;
  else if (op == user_bus::kOpWriteFailOff) write_fail_ = false;
  else return;
  can_frame ack{};
  ack.can_id = user_bus::kControlId;
  ack.can_dlc = 1;
  ack.data[0] = static_cast<uint8_t>(op | user_bus::kAck);
  ::send(fd_, &ack, sizeof(ack), MSG_NOSIGNAL);
}

ssize_t CanSocket::Read(can_frame& frame) {
  for (;;) {
    if (user_space_ && buffered_ - consumed_ >= sizeof(can_frame)) {
      std::memcpy(&frame, buffer_ + consumed_, sizeof(can_frame));
      consumed_ += sizeof(can_frame);
      if (frame.can_id == user_bus::kControlId) {
        HandleControl(frame);
        continue;
      }
      if (!Accepts(frame.can_id)) continue;
      return sizeof(can_frame);
    }
    if (interrupted_) {
      errno = ECANCELED;
      return -1;
    }
    if (!user_space_) {
      pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (waits[1].revents != 0) {
        errno = ECANCELED;
        return -1;
      }
      ssize_t n = ::read(fd_, &frame, sizeof(frame));
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
    if (consumed_ > 0) {
      std::memmove(buffer_, buffer_ + consumed_, buffered_ - consumed_);
      buffered_ -= consumed_;
      consumed_ = 0;
    }
    // A blocking receive, one call per wake-up: Interrupt() shuts the socket for reading,
    // which ends the receive with 0.
    ssize_t n = ::recv(fd_, buffer_ + buffered_, sizeof(buffer_) - buffered_, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && interrupted_) {
      errno = ECANCELED;
      return -1;
    }
    // A hub that ends with frames of ours unread resets the connection rather than
    // closing it; both mean the bus went away.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      hub_closed_ = true;
      return static_cast<ssize_t>(buffered_);
    }
    if (n < 0) return -1;
    buffered_ += static_cast<size_t>(n);
  }
}

ssize_t CanSocket::Write(const can_frame& frame) {
  if (!user_space_) return ::write(fd_, &frame, sizeof(frame));
  if (write_fail_) {
    errno = ENOBUFS;  // what a kernel socket reports when the controller cannot send
    return -1;
  }
  return ::send(fd_, &frame, sizeof(frame), MSG_NOSIGNAL);
}

void CanSocket::Interrupt() {
  interrupted_ = true;
  if (user_space_ && fd_ >= 0) ::shutdown(fd_, SHUT_RD);
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
  }
}

void CanSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  fd_ = -1;
  wake_fd_ = -1;
}

}  // namespace axlebus
