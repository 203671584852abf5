#include <dirent.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "axlebus/driver_can.h"
#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"
#include "test_kit/child_process.h"
#include "test_kit/kernel_can.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::BusPeer;
using axlebus_test::ChildProcess;
using axlebus_test::TestBus;

namespace {

// Opens the protected members a test needs to look at.
class Transport : public DriverCan {
 public:
  using DriverCan::DriverCan;
  std::vector<HeartbeatTimeout> Heartbeats() {
    std::lock_guard<std::mutex> lock(queue_mutex);
    return heartbeat_list;
  }
};

bool WaitQueue(DriverCan& transport, unsigned short size, std::chrono::milliseconds timeout = 2s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (transport.GetReadQueueSize() != size) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

class TransportTest : public testing::Test {
 protected:
  TestBus bus;
  BusPeer peer;
};

TEST_F(TransportTest, EmptyQueueLeavesFrameAlone) {
  Transport transport("can0");
  CanFrame frame{{1, 2, 3, 4, 5, 6, 7, 8}, 8, 0x123};
  EXPECT_FALSE(transport.GetCanFrame(frame));
  EXPECT_FALSE(transport.DropOneCanFrame());
  EXPECT_EQ(transport.GetReadQueueSize(), 0);
  EXPECT_EQ(frame.can_id, 0x123u);
  EXPECT_EQ(frame.data[7], 8);
}

TEST_F(TransportTest, QueuesFramesInOrder) {
  Transport transport("can0");
  for (unsigned id = 0x181; id <= 0x184; ++id) peer.Send(id, {static_cast<unsigned char>(id), 0xAA});
  ASSERT_TRUE(WaitQueue(transport, 4));
  EXPECT_TRUE(transport.DropOneCanFrame());
  CanFrame frame{};
  ASSERT_TRUE(transport.GetCanFrame(frame));
  EXPECT_EQ(frame.can_id, 0x182u);
  EXPECT_EQ(frame.len, 2);
  EXPECT_EQ(frame.data[0], 0x82);
  EXPECT_EQ(frame.data[1], 0xAA);
  transport.ClearReadQueue();
  EXPECT_EQ(transport.GetReadQueueSize(), 0);
}

TEST_F(TransportTest, WritesWholeFramesAndRefusesLongOnes) {
  Transport transport("can0");
  const unsigned char data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_TRUE(transport.CanWrite(0x201, data, 3));
  auto frame = peer.Expect(0x201);
  ASSERT_TRUE(frame);
  EXPECT_EQ(axlebus_test::Hex(*frame), "201 [3] 01 02 03");
  EXPECT_FALSE(transport.CanWrite(0x202, data, 9));
  EXPECT_FALSE(peer.Expect(0x202, 100ms));
}

TEST_F(TransportTest, FiltersReplaceAndClear) {
  Transport transport("can0");
  peer.Send(0x555, {1});  // before any filter: stays queued
  ASSERT_TRUE(WaitQueue(transport, 1));
  const can_filter filters[2] = {{0x181, 0x7FF}, {0x701, 0x7FF}};
  ASSERT_EQ(transport.CanFiltersConfig(filters, sizeof(filters)), 0);
  for (unsigned id : {0x181u, 0x182u, 0x281u, 0x701u}) peer.Send(id, {5});
  peer.Send(0x181, {6});
  ASSERT_TRUE(WaitQueue(transport, 4));
  std::vector<unsigned> ids;
  CanFrame frame{};
  while (transport.GetCanFrame(frame)) ids.push_back(frame.can_id);
  EXPECT_EQ(ids, (std::vector<unsigned>{0x555, 0x181, 0x701, 0x181}));

  transport.ClearCanFilterRules();
  peer.Send(0x282, {7});
  ASSERT_TRUE(WaitQueue(transport, 1));
  EXPECT_EQ(transport.CanFiltersConfig(filters, 5), -1);  // not a whole record
}

TEST_F(TransportTest, WatchedHeartbeatsAreConsumed) {
  Transport transport("can0");
  transport.AddHeartbeatId(0x701);
  transport.AddHeartbeatId(0x701);  // a second record for the same id
  peer.Send(0x701, {0x05});
  peer.Send(0x702, {0x05});  // not watched: queued
  ASSERT_TRUE(WaitQueue(transport, 1));
  transport.set_is_initialized(true);
  peer.Send(0x701, {0x04});
  peer.Send(0x703, {0x05});
  ASSERT_TRUE(WaitQueue(transport, 2));
  CanFrame frame{};
  ASSERT_TRUE(transport.GetCanFrame(frame));
  EXPECT_EQ(frame.can_id, 0x702u);
  ASSERT_TRUE(transport.GetCanFrame(frame));
  EXPECT_EQ(frame.can_id, 0x703u);
  auto records = transport.Heartbeats();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.state, 0x04);  // both records follow the frame
    EXPECT_EQ(record.received, 1);
  }
}

// A heartbeat without its state byte is consumed but says nothing: the record keeps the
// state it had.
TEST_F(TransportTest, EmptyHeartbeatLeavesTheRecordAlone) {
  Transport transport("can0");
  transport.AddHeartbeatId(0x701);
  peer.Send(0x701, {0x04});
  peer.Send(0x701, {});
  peer.Send(0x702, {0x05});  // not watched: shows the reader has passed the two before
  ASSERT_TRUE(WaitQueue(transport, 1));
  CanFrame frame{};
  ASSERT_TRUE(transport.GetCanFrame(frame));
  EXPECT_EQ(frame.can_id, 0x702u);
  EXPECT_EQ(transport.Heartbeats().at(0).state, 0x04);
}

// Waiting for a frame: at once when one is queued, soon after one arrives, at the deadline
// when none does. The bounds are far from what a loaded machine takes, so they never flake.
TEST_F(TransportTest, WaitForFrameEndsWhenAFrameIsQueued) {
  using Clock = std::chrono::steady_clock;
  Transport transport("can0");
  peer.Send(0x181, {1});
  ASSERT_TRUE(WaitQueue(transport, 1));
  auto start = Clock::now();
  EXPECT_TRUE(transport.WaitForFrame(start + 30s));
  EXPECT_TRUE(transport.WaitForFrame(start - 1s));  // a deadline already past
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(transport.GetReadQueueSize(), 1);  // waiting takes nothing

  ASSERT_TRUE(transport.DropOneCanFrame());
  start = Clock::now();
  std::thread sender([this] {
    std::this_thread::sleep_for(50ms);
    peer.Send(0x182, {2});
  });
  EXPECT_TRUE(transport.WaitForFrame(start + 30s));
  EXPECT_LT(Clock::now() - start, 10s);
  sender.join();
  CanFrame frame{};
  ASSERT_TRUE(transport.GetCanFrame(frame));
  EXPECT_EQ(frame.can_id, 0x182u);
}

TEST_F(TransportTest, WaitForFrameEndsAtTheDeadlineWithoutAFrame) {
  using Clock = std::chrono::steady_clock;
  Transport transport("can0");
  auto start = Clock::now();
  EXPECT_FALSE(transport.WaitForFrame(start + 100ms));  // a silent bus
  EXPECT_GE(Clock::now() - start, 100ms);

  // Watched heartbeats all through the wait are consumed, not queued: they do not end it.
  transport.AddHeartbeatId(0x701);
  std::atomic<bool> waiting{true};
  std::thread drive([&] {
    while (waiting) {
      peer.Send(0x701, {0x05});
      std::this_thread::sleep_for(10ms);
    }
  });
  start = Clock::now();
  EXPECT_FALSE(transport.WaitForFrame(start + 300ms));
  EXPECT_GE(Clock::now() - start, 300ms);
  waiting = false;
  drive.join();
  peer.Send(0x702, {0x05});  // not watched: the one frame queued, after the heartbeats
  ASSERT_TRUE(WaitQueue(transport, 1));
  EXPECT_EQ(transport.Heartbeats().at(0).state, 0x05);  // they did arrive
}

TEST_F(TransportTest, TwoTransportsOfOneHostDoNotSeeEachOther) {
  Transport a("can0");
  Transport b("can0");
  const unsigned char data[1] = {1};
  ASSERT_TRUE(a.CanWrite(0x123, data, 1));
  ASSERT_TRUE(b.CanWrite(0x124, data, 1));
  ASSERT_TRUE(peer.Expect(0x123));  // another host sees both
  ASSERT_TRUE(peer.Expect(0x124));
  peer.Send(0x125, {2});
  ASSERT_TRUE(WaitQueue(a, 1));
  ASSERT_TRUE(WaitQueue(b, 1));
  CanFrame frame{};
  ASSERT_TRUE(a.GetCanFrame(frame));
  EXPECT_EQ(frame.can_id, 0x125u);
  ASSERT_TRUE(b.GetCanFrame(frame));
  EXPECT_EQ(frame.can_id, 0x125u);
}

TEST_F(TransportTest, WriteFailureIsReported) {
  Transport transport("can0");
  ASSERT_EQ(bus.hub().SetWriteFailure("localhost", true), 1u);
  const unsigned char data[1] = {1};
  EXPECT_FALSE(transport.CanWrite(0x181, data, 1));
  ASSERT_EQ(bus.hub().SetWriteFailure("localhost", false), 1u);
  EXPECT_TRUE(transport.CanWrite(0x181, data, 1));
}

TEST_F(TransportTest, DestructionReleasesThreadAndSocket) {
  { Transport warm_up("can0"); }      // the logger and its sinks exist from here on
  std::this_thread::sleep_for(50ms);  // the in-process hub lets go of that participant
  const int fds = CountEntries("/proc/self/fd");
  const int threads = CountEntries("/proc/self/task");
  for (int i = 0; i < 50; ++i) {
    Transport transport("can0");
    peer.Send(0x181, {1});
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(CountEntries("/proc/self/fd"), fds);  // nothing left open
  EXPECT_LE(CountEntries("/proc/self/task"), threads);
}

// --- cases that end the process, each in a child ---

struct ExitCase {
  const char* name;
  std::string device;
  bool with_hub;
  const char* hub_env;  // used when not empty, overrides the bus address
  int status;
  const char* out_text;
  const char* err_text;
};
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class TransportExit : public testing::TestWithParam<ExitCase> {};

TEST_P(TransportExit, EndsWithStatus) {
  const ExitCase& c = GetParam();
  std::unique_ptr<TestBus> bus;
  std::map<std::string, std::string> env{{"SPDLOG_STDOUT", "true"}};
  if (c.with_hub) {
    bus = std::make_unique<TestBus>("can0");
    env["AXLEBUS_CAN_HUB"] = bus->address();
  } else {
    env["AXLEBUS_CAN_HUB"] = *c.hub_env ? c.hub_env : ChildProcess::kUnset;
  }
  ChildProcess child({BinPath("transport_probe"), c.device}, env);
  EXPECT_EQ(child.Wait(10s), c.status) << child.out() << child.err();
  EXPECT_NE(child.out().find(c.out_text), std::string::npos) << child.out();
  EXPECT_NE(child.err().find(c.err_text), std::string::npos) << child.err();
  EXPECT_EQ(child.out().find("ready"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportExit,
    testing::Values(
        // This machine's kernel has no CAN: the socket cannot be created. On a machine with
        // CAN the bind of a missing interface fails instead; both end with status 1.
        ExitCase{"kernel_path_without_interface", "nosuchcan9", false, "", 1, "device is nosuchcan9", ""},
        ExitCase{"unknown_bus", "can7", true, "", 1, "bind can device error!", ""},
        ExitCase{"name_longer_than_15", "can0_abcdefghijkl", true, "", 1, "longer than 15 characters", ""},
        ExitCase{"hub_not_running", "can0", false, "127.0.0.1:1", 1, "bind can device error!", ""},
        ExitCase{"hub_elsewhere_refused", "can0", false, "192.0.2.1:5000", 1, "only runs on 127.0.0.1",
                 "socket can create error!"}),
    axlebus_test::CaseName());

class TransportChild : public testing::Test {
 protected:
  TestBus bus;
  BusPeer peer;
  ChildProcess child{{BinPath("transport_probe"), "can0"},
                     {{"SPDLOG_STDOUT", "true"}, {"AXLEBUS_CAN_HUB", bus.address()}}};

  void Command(const std::string& line, const std::string& reply) {
    child.WriteInput(line + "\n");
    ASSERT_TRUE(child.WaitForOutput(reply, 5s)) << "no \"" << reply << "\" after " << line << "\n" << child.out();
  }
  void SetUp() override { ASSERT_TRUE(child.WaitForOutput("ready", 5s)) << child.out() << child.err(); }
};

TEST_F(TransportChild, HubGoingAwayEndsWith255) {
  bus.hub().Stop();
  EXPECT_EQ(child.Wait(5s), 255);
  // Said as what happened to the bus, not as a short read of a socket.
  EXPECT_NE(child.out().find("read: the bus hub closed the connection"), std::string::npos) << child.out();
  EXPECT_EQ(child.out().find("incomplete CAN frame"), std::string::npos) << child.out();
}

TEST_F(TransportChild, NineteenFailuresThenASuccessStartOver) {
  ASSERT_EQ(bus.hub().SetWriteFailure("localhost", true), 1u);
  Command("write 19", "writes 0 true 19 false");
  ASSERT_EQ(bus.hub().SetWriteFailure("localhost", false), 1u);
  Command("write 1", "writes 1 true 0 false");
  ASSERT_EQ(bus.hub().SetWriteFailure("localhost", true), 1u);
  child.WriteInput("write 19\n");
  auto count = [&] {
    std::string out = child.out();
    int n = 0;
    for (auto pos = out.find("writes 0 true 19 false"); pos != std::string::npos;
         pos = out.find("writes 0 true 19 false", pos + 1))
      ++n;
    return n;
  };
  for (int i = 0; i < 500 && count() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(count(), 2) << child.out();
  EXPECT_EQ(child.out().find("waiting for restart"), std::string::npos);
  child.WriteInput("exit\n");
  EXPECT_EQ(child.Wait(5s), 0);
}

TEST_F(TransportChild, TwentiethFailureWaitsForBootUp) {
  Command("hb 701", "watching 701");
  ASSERT_EQ(bus.hub().SetWriteFailure("localhost", true), 1u);
  child.WriteInput("write 20\n");
  ASSERT_TRUE(child.WaitForOutput("Can write error, waiting for restart", 5s)) << child.out();
  peer.Send(0x701, {});      // no state byte: not a boot-up
  peer.Send(0x701, {0x05});  // operational: no restart yet
  EXPECT_EQ(child.Wait(300ms), -1);
  peer.Send(0x701, {0x00});  // boot-up
  EXPECT_EQ(child.Wait(5s), 1);
  EXPECT_NE(child.out().find("Receiving abnormal sigh to restart"), std::string::npos);
  EXPECT_NE(child.out().find("write error, nbytes = -1, sys errno: 105"), std::string::npos) << child.out();
}

// An interrupt or termination request during the restart wait ends the process within a
// second, with status 1 (the bus had failed); without a wait the signal keeps its default.
TEST_F(TransportChild, ASignalEndsTheRestartWaitWithStatus1) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ChildProcess probe({BinPath("transport_probe"), "can0"},
                       {{"SPDLOG_STDOUT", "true"}, {"AXLEBUS_CAN_HUB", bus.address()}, {"AXLEBUS_CAN_HOST", "probe"}});
    ASSERT_TRUE(probe.WaitForOutput("ready", 5s));
    ASSERT_EQ(bus.hub().SetWriteFailure("probe", true), 1u);
    probe.WriteInput("write 20\n");
    ASSERT_TRUE(probe.WaitForOutput("Can write error, waiting for restart", 5s)) << probe.out();
    probe.Signal(signal);
    EXPECT_EQ(probe.Wait(1s), 1);
    EXPECT_NE(probe.out().find("Interrupted while waiting for restart, process will exit"), std::string::npos)
        << probe.out();
  }
  child.Signal(SIGINT);  // not waiting: the default action
  EXPECT_EQ(child.Wait(5s), 128 + SIGINT);
}

TEST_F(TransportChild, ThreePreOperationalInARowEndTheProcess) {
  Command("hb 701", "watching 701");
  Command("hb 702", "watching 702");
  // Before initialization heartbeats are only consumed.
  for (int i = 0; i < 4; ++i) peer.Send(0x701, {0x7F});
  peer.Send(0x554, {});
  Command("drain 554", "frame 554\ndrained");  // the reader has passed them all
  Command("init 1", "initialized 1");
  peer.Send(0x701, {0x7F});
  peer.Send(0x702, {0x7F});
  peer.Send(0x701, {0x05});  // breaks the run
  peer.Send(0x701, {0x7F});
  peer.Send(0x702, {0x7F});
  peer.Send(0x702, {0x00});  // boot-up, no writer waiting: resets the count only
  peer.Send(0x701, {0x7F});
  peer.Send(0x555, {});
  Command("drain 555", "frame 555\ndrained");
  EXPECT_EQ(child.Wait(100ms), -1);
  peer.Send(0x702, {0x7F});
  peer.Send(0x701, {0x7F});  // third in a row, from two drives
  EXPECT_EQ(child.Wait(5s), 1);
  EXPECT_NE(child.out().find("Receive restart signal,process will exit"), std::string::npos);
  EXPECT_EQ(child.out().find("frame 70"), std::string::npos);  // never queued
}

// Empty heartbeats are ignored: they neither break a run of pre-operational heartbeats
// (read as boot-up they once did) nor count in it.
TEST_F(TransportChild, EmptyHeartbeatsNeitherBreakNorExtendAPreOperationalRun) {
  Command("hb 701", "watching 701");
  Command("init 1", "initialized 1");
  peer.Send(0x701, {0x7F});
  peer.Send(0x701, {});
  peer.Send(0x701, {});
  peer.Send(0x701, {0x7F});
  peer.Send(0x701, {});
  peer.Send(0x555, {});
  Command("drain 555", "frame 555\ndrained");  // two in the run, the process goes on
  peer.Send(0x701, {0x7F});                    // the third
  EXPECT_EQ(child.Wait(5s), 1);
  const std::string out = child.out();
  EXPECT_NE(out.find("Receive restart signal,process will exit"), std::string::npos) << out;
  EXPECT_NE(out.find("[WARN] heartbeat 0x701 of 0 bytes is shorter than the 1 it carries; ignored\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("frame 701"), std::string::npos);  // never queued
}

// A kernel socket filters frames as they arrive: those it took in under the previous filters
// are still read after a change. The transport queues none of them, or an SDO exchange (new
// filter, empty queue, request, one read) takes a position report for the drive's answer.
// A peer on sim0 floods 0x181 while the filter goes from everything to the answer 0x581 and
// the answer comes: each time the queue holds that answer and nothing else.
TEST(KernelCan, TransportQueuesNoFrameTakenInUnderTheFiltersBeforeAChange) {
  SKIP_WITHOUT_KERNEL_CAN();
  axlebus_test::VxcanPair link;
  ASSERT_TRUE(link.ok());
  const int peer = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
  ASSERT_GE(peer, 0);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(::if_nametoindex("sim0"));
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const auto send = [peer](canid_t id) {
    can_frame frame{};
    frame.can_id = id;
    frame.can_dlc = 1;
    return ::write(peer, &frame, sizeof(frame)) == static_cast<ssize_t>(sizeof(frame));
  };
  struct Flood {
    std::atomic<bool> on{true};
    std::thread thread;
    ~Flood() {
      on = false;
      if (thread.joinable()) thread.join();
    }
  } flood;
  flood.thread = std::thread([&] {
    while (flood.on) {
      send(0x181);
      ::usleep(200);
    }
  });
  {
    DriverCan transport("can0");
    int stale = 0, answered = 0;
    for (int i = 0; i < 200; ++i) {
      transport.ClearCanFilterRules();
      std::this_thread::sleep_for(2ms);  // the flood comes in
      const can_filter answer{0x581, CAN_SFF_MASK};
      ASSERT_EQ(transport.CanFiltersConfig(&answer, sizeof(answer)), 0);
      transport.ClearReadQueue();
      ASSERT_TRUE(send(0x581));
      const auto end = std::chrono::steady_clock::now() + 2s;
      bool seen = false;
      for (CanFrame frame{}; !seen && std::chrono::steady_clock::now() < end;) {
        if (!transport.GetCanFrame(frame)) {
          std::this_thread::sleep_for(100us);
          continue;
        }
        if (frame.can_id == 0x581) seen = true;
        else ++stale;
      }
      answered += seen;
    }
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(answered, 200);
  }
  flood.on = false;
  flood.thread.join();
  ::close(peer);
}

}  // namespace
