// What a base puts on the bus and takes off it, counted by a bus peer (which sees every
// frame) over a window: frames per second each way, by CANopen service, and the share of
// a bus's bit rate that is, each frame counted with its own stuff bits (axlebus/can_bits.h).
//
// The direction comes from the CANopen predefined connection set: the base as NMT master
// sends NMT commands, SYNC, receive PDOs (set-points) and SDO requests; its drives send
// emergencies, transmit PDOs (reports), SDO answers and heartbeats. A heartbeat of a node
// that is not one of the drives is the base's own.
#pragma once

#include <linux/can.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace axlebus_test {

class BusLoad {
 public:
  struct Direction {
    double frames_per_s = 0;
    double bits_per_s = 0;
    std::map<std::string, double> per_s;  // frames per second by service ("RPDO1", "heartbeat", ...)
  };
  struct Window {
    double seconds = 0;
    Direction from_base, from_drives, other;
    // Both ways together (and any frame of neither).
    double frames_per_s() const { return from_base.frames_per_s + from_drives.frames_per_s + other.frames_per_s; }
    double bits_per_s() const { return from_base.bits_per_s + from_drives.bits_per_s + other.bits_per_s; }
  };

  explicit BusLoad(std::vector<unsigned int> drive_nodes);

  // Called by the bus peer's handler for every frame; counted only inside a window.
  void Count(const can_frame& frame);
  // Starts counting afresh.
  void Start();
  // Stops counting and returns the rates over the window since Start().
  Window Stop();

  // The lines a benchmark prints: each way with its services, and the two together as a
  // share of a 500 kbit/s and a 1 Mbit/s bus.
  static std::string Describe(const std::string& who, const Window& window);

 private:
  struct Tally {
    unsigned long frames = 0;
    unsigned long long bits = 0;
    std::map<std::string, unsigned long> per_service;
  };
  Direction Rates(const Tally& tally, double seconds) const;

  const std::vector<unsigned int> drive_nodes_;
  std::mutex mutex_;
  bool counting_ = false;
  std::chrono::steady_clock::time_point started_;
  Tally from_base_, from_drives_, other_;
};

}  // namespace axlebus_test
