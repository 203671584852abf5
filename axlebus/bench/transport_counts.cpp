// Instructions per received frame through the transport: the reader thread takes the frame
// off the user-space bus and queues it, the consumer takes it with GetCanFrame. Run under
// callgrind (./scripts/bench does):
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='DriverCan::Callback*' transport_counts
// The reader thread is counted throughout (its whole life is DriverCan::Callback), the
// consumer only around its GetCanFrame calls. Each batch of frames is sent while the
// consumer holds the queue's lock, so the reader finds them all waiting on its socket
// and reads them in whole buffers: the count does not depend on how the threads happen to
// interleave. The dump "transport_frame N" holds N frames' worth.
#include <sys/ioctl.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "test_kit/bare_driver.h"
#include "test_kit/bus_peer.h"

using namespace std::chrono_literals;

namespace {

// The transport with its queue lock and socket in reach of the benchmark.
class CountedTransport : public axlebus_test::BareDriver {
 public:
  using BareDriver::BareDriver;
  std::mutex& queue_lock() { return queue_mutex; }
  int socket_fd() const { return can_socket; }
};

// Bytes waiting on the transport's socket.
int Pending(const CountedTransport& transport) {
  int bytes = 0;
  if (ioctl(transport.socket_fd(), FIONREAD, &bytes) != 0) return -1;
  return bytes;
}

// One batch: `frames` position reports from the peer, then taken by the consumer.
bool Batch(CountedTransport& transport, axlebus_test::BusPeer& peer, int frames, bool counted) {
  {
    std::lock_guard<std::mutex> hold(transport.queue_lock());
    for (int i = 0; i < frames; ++i) {
      can_frame frame = axlebus_test::MakeFrame(0x181 + (i & 3), {0, 0, 0, 0, 0, 0, 0, 0});
      std::memcpy(frame.data, &i, sizeof(i));
      if (!peer.Send(frame)) return false;
    }
    // The reader holds at most one buffer (4096 bytes) of them, blocked on the lock; the
    // rest is on its socket once the hub has passed everything on.
    const int least = frames * static_cast<int>(sizeof(can_frame)) - 4096;
    int last = -1, steady = 0;
    for (auto end = std::chrono::steady_clock::now() + 60s; steady < 3; std::this_thread::sleep_for(20ms)) {
      if (std::chrono::steady_clock::now() > end) return false;
      const int now = Pending(transport);
      steady = now == last && now >= least ? steady + 1 : 0;
      last = now;
    }
  }
  for (auto end = std::chrono::steady_clock::now() + 60s; transport.GetReadQueueSize() < frames;
       std::this_thread::sleep_for(1ms))
    if (std::chrono::steady_clock::now() > end) return false;
  CanFrame frame{};
  int taken = 0;
  if (counted) CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < frames; ++i) taken += transport.GetCanFrame(frame) ? 1 : 0;
  if (counted) CALLGRIND_TOGGLE_COLLECT;
  return taken == frames;
}

}  // namespace

int main(int argc, char** argv) {
  const int batches = argc > 1 ? std::atoi(argv[1]) : 4;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 1000;
  setenv("SPDLOG_STDOUT", "false", 1);
  axlebus_test::TestBus bus;
  CountedTransport transport("can0");
  axlebus_test::BusPeer peer("bench");
  // The first batch warms the queue and the reader up and is not counted.
  if (!Batch(transport, peer, frames, false)) return std::fprintf(stderr, "warm-up batch incomplete\n"), 1;
  CALLGRIND_ZERO_STATS;
  for (int b = 0; b < batches; ++b)
    if (!Batch(transport, peer, frames, true)) return std::fprintf(stderr, "batch %d incomplete\n", b), 1;
  // callgrind reads the label after the request: it must outlive the statement.
  const std::string label = "transport_frame " + std::to_string(batches * frames);
  CALLGRIND_DUMP_STATS_AT(label.c_str());
  std::printf("transport: %d frames counted in %d batches\n", batches * frames, batches);
  return 0;
}
