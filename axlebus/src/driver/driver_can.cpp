#include "axlebus/driver_can.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "axlebus/canopen.h"
#include "axlebus/logger.h"

namespace {

// Shared by every transport of the process.
std::atomic<int> write_failure_count{0};
std::atomic<unsigned char> preop_heartbeat_count{0};

constexpr int kRestartAfterFailures = 20;
constexpr unsigned char kPreopExitCount = 3;

// An interrupt or termination request must end a process whose writer waits for a drive's
// restart: that writer is often the program's only executor thread, so the program's own
// shutdown never gets its turn. The transport watches both signals beside whatever handler
// the program has (rclcpp's, for one) and passes each signal on to it.
std::atomic<bool> stop_requested{false};
std::atomic<int> restart_waiters{0};
struct sigaction previous_int {
}, previous_term{};

void OnStopSignal(int signal, siginfo_t* info, void* context) {
  stop_requested = true;
  const struct sigaction& previous = signal == SIGINT ? previous_int : previous_term;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // Nobody else handles it: the default action, unless a writer waits for restart and
    // ends the process itself (status 1) within its next poll, or a handler installed after
    // this one (a program's own shutdown) called this one and so has it in hand.
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    const bool installed_last = (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnStopSignal;
    if (restart_waiters == 0 && installed_last) {
      ::signal(signal, SIG_DFL);
      ::raise(signal);
    }
  } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
  }
}

void WatchStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnStopSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_int);
    ::sigaction(SIGTERM, &action, &previous_term);
  });
}

}  // namespace

namespace axlebus {
void EndProcess(int status) {
  corvane::Logger::Instance().Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // No exit handlers: other threads of the program may still be running.
  ::_exit(status);
}
}  // namespace axlebus

DriverCan::DriverCan(char const* device) {
  std::strncpy(device_name, device, sizeof(device_name) - 1);
  AXLEBUS_LOG_INFO("device is {}", device);

  if (!port_.Open()) {
    if (!port_.error().empty()) AXLEBUS_LOG_ERROR("{}", port_.error());
    std::perror("socket can create error!\n");
    axlebus::EndProcess(1);
  }
  can_socket = port_.fd();
  port_.SetLoopback(false);
  port_.SetRecvOwn(false);
  if (!port_.Bind(device)) {
    AXLEBUS_LOG_ERROR("{}", port_.error());
    AXLEBUS_LOG_ERROR("bind can device error!");
    axlebus::EndProcess(1);
  }
  WatchStopSignals();
  reader_ = std::thread(&DriverCan::Callback, this);
  pthread_setname_np(reader_.native_handle(), "can_reader");  // for top -H and benchmarks
}

DriverCan::~DriverCan() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    stopping_ = true;
  }
  frame_queued_.notify_all();
  port_.Interrupt();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();  // destroyed from its own reader thread (process exit path)
    else reader_.join();
  }
  port_.Close();
}

bool DriverCan::CanWrite(unsigned int id, unsigned char const* data, unsigned char len) {
  if (len > CAN_MAX_DLEN) {
    AXLEBUS_LOG_ERROR("write error, length {} of frame 0x{:03X} is more than 8 bytes", len, id);
    return false;
  }
  can_frame frame{};
  frame.can_id = id;
  frame.can_dlc = len;
  if (len > 0) std::memcpy(frame.data, data, len);

  ssize_t written = port_.Write(frame);
  if (written == static_cast<ssize_t>(sizeof(frame))) {
    write_failure_count = 0;
    return true;
  }
  AXLEBUS_LOG_ERROR("write error, nbytes = {}, sys errno: {}", written, errno);
  if (write_failure_count.fetch_add(1) + 1 < kRestartAfterFailures) return false;

  AXLEBUS_LOG_WARN("Can write error, waiting for restart");
  is_initialized = true;
  ClearCanFilterRules();  // let boot-up heartbeats through whatever filter was in force
  waiting_for_restart = true;
  ++restart_waiters;
  {
    std::unique_lock<std::mutex> lock(restart_mutex);
    // Polled, since a signal handler cannot wake a condition variable safely.
    while (!restart_condition.wait_for(lock, std::chrono::milliseconds(100), [this] { return restart_signal; })) {
      if (!stop_requested) continue;
      lock.unlock();
      AXLEBUS_LOG_WARN("Interrupted while waiting for restart, process will exit");
      axlebus::EndProcess(1);
    }
  }
  AXLEBUS_LOG_WARN("Receiving abnormal sigh to restart");
  axlebus::EndProcess(1);
}

void DriverCan::CanRead(unsigned int* id, unsigned char* data, unsigned char* len) {
  can_frame frame{};
  ssize_t n = port_.Read(frame);
  if (n < 0 && errno == ECANCELED && stopping_) {
    *len = 0;
    return;
  }
  if (n < 0) {
    AXLEBUS_LOG_ERROR("can raw socket read");
    port_.Close();
    axlebus::EndProcess(-1);
  }
  if (n < static_cast<ssize_t>(sizeof(frame))) {
    if (port_.hub_closed()) AXLEBUS_LOG_ERROR("read: the bus hub closed the connection");
    else AXLEBUS_LOG_ERROR("read: incomplete CAN frame");
    port_.Close();
    axlebus::EndProcess(-1);
  }
  *id = frame.can_id;
  *len = frame.can_dlc;
  std::memcpy(data, frame.data, frame.can_dlc > CAN_MAX_DLEN ? CAN_MAX_DLEN : frame.can_dlc);
}

void DriverCan::Callback(void* self) {
  auto* transport = static_cast<DriverCan*>(self);
  while (!transport->stopping_) {
    CanFrame frame{};
    transport->CanRead(&frame.can_id, frame.data, &frame.len);
    if (transport->stopping_) break;

    // A heartbeat without its state byte says nothing about the drive: read as 0 it
    // would look like a boot-up. It is consumed like any watched frame, but leaves the
    // records and the reaction (and with them the pre-operational count) alone.
    bool empty_heartbeat = false;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(transport->queue_mutex);
      bool watched = false;
      // Records are matched by the identifier they were added with; the payload is read
      // as a heartbeat's.
      const std::optional<std::uint8_t> state = canopen::HeartbeatState(frame.data, frame.len);
      for (HeartbeatTimeout& record : transport->heartbeat_list) {
        if (record.can_id != frame.can_id) continue;
        watched = true;
        if (!state) continue;
        record.received = 1;
        record.state = *state;
        transport->HeartbeatCallback(record);
      }
      if (!watched && axlebus::FiltersAccept(transport->queue_filters_, frame.can_id)) {
        transport->read_queue.push_back(frame);
        wake = transport->frame_waiters_ > 0;
      }
      empty_heartbeat = watched && frame.len == 0;
    }
    if (wake) transport->frame_queued_.notify_all();
    if (empty_heartbeat)
      transport->short_heartbeats_.Warn("heartbeat 0x{:03X} of 0 bytes is shorter than the 1 it carries; ignored",
                                        frame.can_id);
  }
}

void DriverCan::HeartbeatCallback(HeartbeatTimeout& record) {
  if (!is_initialized) return;
  if (record.state == canopen::kNmtStateBootUp) {
    if (waiting_for_restart) {
      std::lock_guard<std::mutex> lock(restart_mutex);
      restart_signal = true;
      restart_condition.notify_one();
    }
    preop_heartbeat_count = 0;
    return;
  }
  if (record.state == canopen::kNmtStatePreOperational) {
    if (preop_heartbeat_count.fetch_add(1) + 1 >= kPreopExitCount) {
      AXLEBUS_LOG_WARN("Receive restart signal,process will exit");
      axlebus::EndProcess(1);
    }
    return;
  }
  preop_heartbeat_count = 0;
}

bool DriverCan::GetCanFrame(CanFrame& frame) {
  std::lock_guard<std::mutex> lock(queue_mutex);
  if (read_queue.empty()) return false;
  frame = read_queue.front();
  read_queue.pop_front();
  return true;
}

bool DriverCan::WaitForFrame(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(queue_mutex);
  ++frame_waiters_;
  frame_queued_.wait_until(lock, deadline, [this] { return !read_queue.empty() || stopping_; });
  --frame_waiters_;
  return !read_queue.empty();
}

bool DriverCan::DropOneCanFrame() {
  std::lock_guard<std::mutex> lock(queue_mutex);
  if (read_queue.empty()) return false;
  read_queue.pop_front();
  return true;
}

unsigned short DriverCan::GetReadQueueSize() {
  std::lock_guard<std::mutex> lock(queue_mutex);
  return static_cast<unsigned short>(read_queue.size());
}

void DriverCan::ClearReadQueue() {
  std::deque<CanFrame> old;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    old.swap(read_queue);
  }
}

int DriverCan::CanFiltersConfig(void const* filters, int length) {
  // The queue's filters first, then the socket's: a frame that passes the new ones is never
  // turned away at the queue, one that passed only the old ones is. Put back on failure.
  std::vector<can_filter> wanted;
  if (filters != nullptr && length > 0 && length % static_cast<int>(sizeof(can_filter)) == 0) {
    const auto* first = static_cast<const can_filter*>(filters);
    wanted.assign(first, first + length / sizeof(can_filter));
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    wanted.swap(queue_filters_);
  }
  const int result = port_.SetFilters(filters, length);
  if (result != 0) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    wanted.swap(queue_filters_);
  }
  return result;
}

void DriverCan::ClearCanFilterRules() {
  const can_filter all{0, 0};
  CanFiltersConfig(&all, sizeof(all));
}

void DriverCan::AddHeartbeatId(unsigned int const& id) {
  std::lock_guard<std::mutex> lock(queue_mutex);
  heartbeat_list.push_back(HeartbeatTimeout{id, 0, 1});
}

void DriverCan::SetHeartbeatTimeOut(double timeout) { heartbeat_timeout = timeout; }

void DriverCan::set_is_initialized(bool value) { is_initialized = value; }
