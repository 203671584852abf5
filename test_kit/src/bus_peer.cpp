#include "test_kit/bus_peer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "axlebus/user_bus.h"

namespace axlebus_test {

can_frame MakeFrame(canid_t id, std::initializer_list<unsigned char> bytes) {
  can_frame frame{};
  frame.can_id = id;
  frame.can_dlc = static_cast<__u8>(bytes.size());
  int i = 0;
  for (unsigned char b : bytes) frame.data[i++] = b;
  return frame;
}

std::string Hex(const can_frame& frame) {
  char text[64];
  int n = std::snprintf(text, sizeof(text), "%03X [%d]", frame.can_id, frame.can_dlc);
  for (int i = 0; i < frame.can_dlc && i < 8; ++i)
    n += std::snprintf(text + n, sizeof(text) - n, " %02X", frame.data[i]);
  return text;
}

TestBus::TestBus(const std::string& name) : hub_(name) {
  std::string error;
  if (!hub_.Start(&error)) throw std::runtime_error(error);
  ::setenv(axlebus::user_bus::kHubEnv, address().c_str(), 1);
}

TestBus::~TestBus() { hub_.Stop(); }

std::string TestBus::address() const { return "127.0.0.1:" + std::to_string(hub_.port()); }

BusPeer::BusPeer(const std::string& host, const std::string& bus) {
  socket_.SetHostTag(host);
  if (!socket_.Open() || !socket_.Bind(bus.c_str()))
    throw std::runtime_error("bus peer cannot join: " + socket_.error());
  reader_ = std::thread(&BusPeer::ReadLoop, this);
}

BusPeer::~BusPeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  socket_.Interrupt();
  reader_.join();
}

void BusPeer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

bool BusPeer::Send(const can_frame& frame) { return socket_.Write(frame) == sizeof(frame); }

void BusPeer::ReadLoop() {
  for (;;) {
    can_frame frame{};
    if (socket_.Read(frame) != sizeof(frame)) return;  // interrupted or the hub went away
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      frames_.emplace_back(std::chrono::steady_clock::now(), frame);
      handler = handler_;
    }
    arrived_.notify_all();
    if (handler) handler(frame, *this);
  }
}

std::optional<can_frame> BusPeer::Expect(canid_t id, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<can_frame> found;
  arrived_.wait_for(lock, timeout, [&] {
    for (auto it = frames_.begin(); it != frames_.end(); ++it) {
      if (it->second.can_id == id) {
        found = it->second;
        last_arrival = it->first;
        frames_.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<can_frame> BusPeer::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<can_frame> all;
  for (auto& entry : frames_) all.push_back(entry.second);
  frames_.clear();
  return all;
}

bool BusPeer::WaitCount(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

}  // namespace axlebus_test
