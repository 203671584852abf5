// A hub on 127.0.0.1 kept for the whole fuzzing run, and one session of raw bytes against it:
// connect, send the bytes, end the sending side, read until the hub closes. The hub closes a
// participant only after it has handled everything that participant sent, so the session's
// end is a point where the hub is idle again. Two listeners stay joined throughout, one in
// raw mode and one in binary mode, so that frames the sessions send are routed and formatted
// for both kinds of participant.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "drive_sim/can_hub.h"

namespace hub_fuzz {

inline constexpr const char* kBus = "can0";
// A stuck session is a finding: the hub stopped serving a participant.
inline constexpr int kSessionTimeoutMs = 5000;

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "hub fuzz: %s\n", what.c_str());
  std::abort();
}

inline int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) Fail("cannot make a socket");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // Interrupted by a signal, the connection goes on being made: wait for its outcome.
    pollfd p{fd, POLLOUT, 0};
    int error = errno;
    socklen_t length = sizeof(error);
    if (error == EINTR && ::poll(&p, 1, kSessionTimeoutMs) == 1)
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) Fail(std::string("cannot connect to the hub: ") + std::strerror(error));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

inline void SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("the hub stopped reading a session");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

inline void SendAll(int fd, const std::string& text) {
  SendAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Reads until `fd` has `wanted` in it (or, with an empty `wanted`, until the hub closes it).
inline std::string ReadUntil(int fd, const std::string& wanted) {
  std::string got;
  char buffer[4096];
  for (;;) {
    if (!wanted.empty() && got.find(wanted) != std::string::npos) return got;
    // libFuzzer's timers interrupt the wait (SIGALRM); only the time counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSessionTimeoutMs);
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, kSessionTimeoutMs)) < 0 && errno == EINTR &&
           std::chrono::steady_clock::now() < deadline) {
    }
    if (ready != 1) Fail("the hub did not answer or close a session in time");
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) < 0 && errno == EINTR) {
    }
    if (n == 0 || (n < 0 && wanted.empty())) return got;  // closed (a reset counts as closed)
    if (n < 0) Fail("a listener lost its connection");
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads whatever is waiting on `fd` without blocking.
inline void Drain(int fd) {
  char buffer[65536];
  while (::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
  }
}

class Hub {
 public:
  Hub() : hub_(kBus) {
    std::string error;
    if (!hub_.Start(&error)) Fail(error);
    raw_listener_ = Join("< rawmode >");
    binary_listener_ = Join("< binmode listener 1 0 >");
    // A raw participant is sent nothing in its first moments (python-can wants its "< ok >"
    // alone); wait that out so the sessions' frames reach it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // One session: `prefix` then `data`, then the end of sending, then read until closed.
  void Session(const std::string& prefix, const std::uint8_t* data, std::size_t size) {
    const int fd = Connect(hub_.port());
    SendAll(fd, prefix);
    SendAll(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    ReadUntil(fd, "");
    ::close(fd);
    Drain(raw_listener_);
    Drain(binary_listener_);
    // The hub counts the participant out just after closing it.
    for (int i = 0; hub_.stats().participants != 2; ++i) {
      if (i == 5000) Fail("a closed session is still counted as a participant");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

 private:
  int Join(const std::string& mode) {
    const int fd = Connect(hub_.port());
    SendAll(fd, std::string("< open ") + kBus + " >");
    ReadUntil(fd, "< ok >");
    SendAll(fd, mode);
    ReadUntil(fd, "< ok >");
    return fd;
  }

  drive_sim::CanHub hub_;
  int raw_listener_ = -1;
  int binary_listener_ = -1;
};

inline Hub& TheHub() {
  static Hub* hub = new Hub();  // kept to the end of the process: the fuzzer exits without unwinding
  return *hub;
}

}  // namespace hub_fuzz
