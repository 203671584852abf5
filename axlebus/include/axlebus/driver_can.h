// CAN transport: one raw CAN socket, a reader thread that queues every received frame,
// receive filters, and the heartbeat watch that ends the process when a drive reboots.
#pragma once

#include <linux/can.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "axlebus/can_socket.h"
#include "axlebus/rate_limited_warning.h"

// One received frame, as queued and as handed to callers.
struct CanFrame {
  unsigned char data[8];
  unsigned char len;    // data length code as received
  unsigned int can_id;  // identifier as SocketCAN delivers it, flag bits included
};

// One watched heartbeat identifier and the NMT state it last reported.
struct HeartbeatTimeout {
  unsigned int can_id;
  unsigned char state;
  unsigned char received;
};

class DriverCan {
 public:
  // Opens and binds the socket on `device` (at most 15 characters) and starts the reader
  // thread. Ends the process with status 1 when the socket cannot be created or bound.
  explicit DriverCan(char const* device);
  // Stops the reader thread and closes the socket.
  ~DriverCan();
  DriverCan(const DriverCan&) = delete;
  DriverCan& operator=(const DriverCan&) = delete;

  // Sends one frame of `len` (0 to 8) bytes. True when the whole frame was written.
  // The twentieth consecutive failure of the process waits for a watched drive's boot-up
  // and then ends the process with status 1.
  bool CanWrite(unsigned int id, unsigned char const* data, unsigned char len);
  // Blocking read of one frame; ends the process (status 255) on a read error.
  // Used by the reader thread only.
  void CanRead(unsigned int* id, unsigned char* data, unsigned char* len);

  bool GetCanFrame(CanFrame& frame);
  // Waits until a frame is queued or `deadline` passes, and says whether one is queued: at
  // once when one already is. Frames the transport consumes (watched heartbeats) or turns
  // away (filters) do not end the wait. Stopping the transport ends every wait.
  bool WaitForFrame(std::chrono::steady_clock::time_point deadline);
  bool DropOneCanFrame();
  unsigned short GetReadQueueSize();
  void ClearReadQueue();

  // Replaces the receive filters with `length` bytes of can_filter records. From then on
  // only frames that pass them are queued, also those the socket took in just before.
  int CanFiltersConfig(void const* filters, int length);
  // One filter {0, 0}: every frame is received.
  void ClearCanFilterRules();

  void AddHeartbeatId(unsigned int const& id);
  void SetHeartbeatTimeOut(double timeout);
  void set_is_initialized(bool value);
  void HeartbeatCallback(HeartbeatTimeout& record);
  static void Callback(void* self);

 protected:
  int can_socket = -1;
  char device_name[32] = {};
  std::deque<CanFrame> read_queue;
  std::mutex queue_mutex;
  std::vector<HeartbeatTimeout> heartbeat_list;
  double heartbeat_timeout = 0.0;
  std::mutex restart_mutex;
  bool restart_signal = false;
  std::atomic<bool> waiting_for_restart{false};
  std::condition_variable restart_condition;
  std::atomic<bool> is_initialized{false};

 private:
  axlebus::CanSocket port_;
  // The filters in force, applied again as frames are queued (guarded by queue_mutex). A
  // kernel socket filters frames as they arrive: those it took in under the previous filters
  // are still read after a change, and one of them would be taken for the answer awaited.
  std::vector<can_filter> queue_filters_{can_filter{0, 0}};
  std::atomic<bool> stopping_{false};
  // Callers in WaitForFrame (guarded by queue_mutex): the reader wakes them when it queues a
  // frame, and only then, so frames that nobody waits for cost no wake-up.
  std::condition_variable frame_queued_;
  int frame_waiters_ = 0;
  axlebus::RateLimitedWarning short_heartbeats_;  // watched heartbeats without a state byte
  std::thread reader_;
};

namespace axlebus {
// Flushes the library log and the standard streams, then ends the process at once.
[[noreturn]] void EndProcess(int status);
}  // namespace axlebus
