// Simulated drives of one make on one CAN bus: the nodes, the socket they share, a
// reader thread that answers frames and a ticker that turns the wheels and sends the
// periodic frames. Commands (faults, ground truth) come as text lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "axlebus/can_socket.h"
#include "drive_sim/can_hub.h"
#include "drive_sim/pdo_decoder.h"
#include "drive_sim/sim_node.h"

namespace drive_sim {

struct SimOptions {
  const MakeTraits* make = nullptr;
  std::vector<std::uint8_t> nodes;
  std::uint64_t encoder_resolution = 10000;  // Kinco only
  std::string bus = "can0";
  bool trace_sdo = false;     // one line per SDO write received
  bool trace_frames = false;  // one line per frame received
};

// "1,2,3,4" → {1, 2, 3, 4}; false with `error` for anything else (ids 0 to 127, no repeats).
bool ParseNodes(const std::string& text, std::vector<std::uint8_t>* nodes, std::string* error);

class DriveSim {
 public:
  using Output = std::function<void(const std::string&)>;

  DriveSim(SimOptions options, Output output);
  ~DriveSim();
  DriveSim(const DriveSim&) = delete;
  DriveSim& operator=(const DriveSim&) = delete;

  // Joins the bus the process is set up for (AXLEBUS_CAN_HUB, or kernel SocketCAN),
  // powers the nodes on and starts the threads. `hub` (optional) is the hub this
  // process hosts, for the write-failure command.
  bool Start(std::string* error, CanHub* hub = nullptr);
  void Stop();

  // Runs one command line; returns its reply ("ok ...", "error: ...", or data lines).
  std::string Command(const std::string& line);

  std::optional<MotorTruth> Truth(std::uint8_t node, int motor = 0);
  std::optional<std::uint32_t> Object(std::uint8_t node, std::uint16_t index, std::uint8_t sub);
  std::string TruthLines();

  // Why the drives are off the bus (the hub closed the connection, a read failed), once
  // the reader has stopped for that reason; nothing while they are on it.
  std::optional<std::string> BusLost();

 private:
  void ReadLoop();
  void TickLoop();
  void Send(const can_frame& frame);
  SimNode* Node(std::uint8_t id);

  SimOptions options_;
  Output output_;
  CanHub* hub_ = nullptr;
  axlebus::CanSocket socket_;
  std::mutex mutex_;
  std::map<std::uint8_t, std::unique_ptr<SimNode>> nodes_;
  std::unique_ptr<PdoDecoder> trace_pdo_;  // the frame trace reads the make's PDOs
  SimClock::time_point started_;
  std::thread reader_;
  std::thread ticker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> bus_lost_{false};
  std::string bus_lost_reason_;
};

}  // namespace drive_sim
