#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "axlebus/driver_can.h"
#include "axlebus/user_bus.h"
#include "test_kit/bus_peer.h"
#include "test_kit/child_process.h"
#include "test_kit/proc_stats.h"

using namespace std::chrono_literals;
using axlebus_test::BusPeer;
using axlebus_test::ChildProcess;
using axlebus_test::Hex;
using axlebus_test::TestBus;

namespace {

// python-can, written by others, joins through socketcand raw mode: a frame it sends
// reaches the library's queue, and a frame the library writes reaches it.
TEST(HubWithPythonCan, ExchangesFramesBothWays) {
  TestBus bus;
  DriverCan transport("can0");
  ChildProcess python({"/usr/bin/python3", PYCAN_PEER, std::to_string(bus.hub().port())});
  ASSERT_TRUE(python.WaitForOutput("sent", 10s)) << python.out() << python.err();

  CanFrame frame{};
  for (int i = 0; i < 200 && !transport.GetCanFrame(frame); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(frame.can_id, 0x123u);
  EXPECT_EQ(frame.len, 3);
  EXPECT_EQ(frame.data[2], 3);

  const unsigned char data[2] = {0xAA, 0xBB};
  bool received = false;
  for (int i = 0; i < 100 && !received; ++i) {  // the peer listens a moment after joining
    ASSERT_TRUE(transport.CanWrite(0x321, data, 2));
    received = python.WaitForOutput("received 321 AA BB", 50ms);
  }
  EXPECT_TRUE(received) << python.out() << python.err();
  EXPECT_EQ(python.Wait(10s), 0) << python.err();
}

TEST(HubWithPythonCan, WrongBusNameIsRefused) {
  TestBus bus("can1");
  auto result = axlebus_test::RunToEnd({"/usr/bin/python3", PYCAN_PEER, std::to_string(bus.hub().port()), "can0"});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("< ok > message expected"), std::string::npos) << result.err;
}

TEST(HubProgram, ReportsItsPortAndTakesCommands) {
  ChildProcess hub({axlebus_test::BinPath("can_hub"), "--bus", "vcan3"});
  ASSERT_TRUE(hub.WaitForOutput("can_hub: bus vcan3 on 127.0.0.1:", 5s)) << hub.err();
  hub.WriteInput("txfail localhost maybe\nstats\nbogus\n");
  EXPECT_TRUE(hub.WaitForOutput("error: usage: txfail HOST on|off", 5s));
  EXPECT_TRUE(hub.WaitForOutput("frames 0 dropped 0 participants 0", 5s));
  EXPECT_TRUE(hub.WaitForOutput("error: unknown command \"bogus\"", 5s));
  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait(5s), 0);

  auto bad = axlebus_test::RunToEnd({axlebus_test::BinPath("can_hub"), "--port", "70000"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--port needs a number"), std::string::npos);
}

// A socketcand client written by hand, to say to the hub what python-can never would
// and to read what it answers byte by byte.
class TextClient {
 public:
  explicit TextClient(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~TextClient() { ::close(fd_); }
  TextClient(const TextClient&) = delete;
  TextClient& operator=(const TextClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until `text` has come; what came before it is returned in `before` and
  // consumed with it. False when the time is up or the hub closed the connection first.
  bool Expect(const std::string& text, std::string* before = nullptr, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t at = received_.find(text);
      if (at != std::string::npos) {
        if (before != nullptr) *before = received_.substr(0, at);
        received_.erase(0, at + text.size());
        return true;
      }
      if (!Fill(deadline)) return false;
    }
  }
  // Waits until the hub has closed the connection; `rest` gets what came until then.
  bool WaitClosed(std::string* rest = nullptr, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && Fill(deadline)) {
    }
    if (rest != nullptr) *rest = received_;
    return closed_;
  }
  bool JoinRaw(const std::string& bus = "can0") {
    return Expect("< hi >") && Send("< open " + bus + " >") && Expect("< ok >") && Send("< rawmode >") &&
           Expect("< ok >");
  }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (closed_ || left.count() <= 0) return false;
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// An in-process hub with its own limits, whose event lines a test can wait for.
class LimitedHub {
 public:
  explicit LimitedHub(drive_sim::HubLimits limits)
      : hub_(
            "can0", 0, [this](const std::string& line) { Log(line); }, limits) {
    std::string error;
    if (!hub_.Start(&error)) throw std::runtime_error(error);
    ::setenv(axlebus::user_bus::kHubEnv, ("127.0.0.1:" + std::to_string(hub_.port())).c_str(), 1);
  }
  drive_sim::CanHub& hub() { return hub_; }
  std::uint16_t port() const { return hub_.port(); }
  bool WaitLog(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return logged_.wait_for(lock, timeout, [&] { return log_.find(text) != std::string::npos; });
  }
  std::string log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  template <typename Done>
  static bool WaitUntil(Done done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ += line + "\n";
    logged_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable logged_;
  std::string log_;
  drive_sim::CanHub hub_;
};

drive_sim::HubLimits Limits(void (*change)(drive_sim::HubLimits&)) {
  drive_sim::HubLimits limits;
  change(limits);
  return limits;
}

// A client that asks and never reads its answers once grew the hub without end. Its
// replies now count against the same limit as its frames, and past it the hub ends the
// connection and says whose it was. Each way of asking is tried: in raw mode, and before
// the handshake is done.
TEST(HubLimits, ClientThatLeavesRepliesUnreadIsDisconnected) {
  struct Case {
    const char* name;
    bool raw;
    const char* ask;
  };
  for (const Case& c : {Case{"echo", true, "< echo >"}, Case{"bad command", true, "< frobnicate >"},
                        Case{"bad send", true, "< send \x01 0 >"}, Case{"wrong bus", false, "< open can9 >"}}) {
    SCOPED_TRACE(c.name);
    LimitedHub bus(Limits([](drive_sim::HubLimits& l) { l.max_backlog = 64u << 10; }));
    BusPeer peer;
    TextClient client(bus.port(), 4096);
    ASSERT_TRUE(c.raw ? client.JoinRaw() : client.Expect("< hi >"));
    // Kernel buffers on both ends take some megabytes first; without a limit the hub
    // would take all 64 MB, and more for as long as it is asked.
    std::string burst;
    while (burst.size() < (64u << 10)) burst += c.ask;
    bool sending = true;
    for (std::size_t sent = 0; sending && sent < (64u << 20); sent += burst.size()) sending = client.Send(burst);
    EXPECT_TRUE(bus.WaitLog(" disconnected: it leaves its replies unread")) << bus.log();
    const std::string log = bus.log();
    EXPECT_NE(log.find(c.raw ? "participant 2 (host socketcand#2) disconnected"
                             : "participant 2 (in the handshake) disconnected"),
              std::string::npos)
        << log;
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(bus.hub().stats().evicted, 1u);
    // The bus itself carries on for those who read.
    BusPeer other("other");
    ASSERT_TRUE(peer.Send(0x124, {2}));
    EXPECT_TRUE(other.Expect(0x124));
  }
}

// One participant more than the limit is told so and closed; the library's socket
// reports that reply, and a place that comes free is taken again.
TEST(HubLimits, OneParticipantTooManyIsRefused) {
  LimitedHub bus(Limits([](drive_sim::HubLimits& l) { l.max_participants = 3; }));
  BusPeer first("first");
  auto second = std::make_unique<TextClient>(bus.port());
  ASSERT_TRUE(second->JoinRaw());
  TextClient third(bus.port());  // still in the handshake: it holds a place all the same
  ASSERT_TRUE(third.Expect("< hi >"));

  TextClient fourth(bus.port());
  std::string said;
  EXPECT_TRUE(fourth.WaitClosed(&said));
  EXPECT_EQ(said, "< error too many participants >");
  EXPECT_TRUE(bus.WaitLog("refusing connections: 3 participants, the limit"));

  axlebus::CanSocket library;
  ASSERT_TRUE(library.Open());
  EXPECT_FALSE(library.Bind("can0"));
  EXPECT_NE(library.error().find("(< error too many participants >)"), std::string::npos) << library.error();
  EXPECT_EQ(bus.hub().stats().refused, 2u);

  second.reset();
  ASSERT_TRUE(LimitedHub::WaitUntil([&] { return bus.hub().stats().participants == 2; }));
  TextClient again(bus.port());
  EXPECT_TRUE(again.JoinRaw());
  ASSERT_TRUE(first.Send(0x181, {7}));
  EXPECT_TRUE(again.Expect("< frame 181 "));
}

// A connection that never finishes the handshake is closed after the deadline, whether it
// said nothing or stopped after "< open >"; one that joined stays.
TEST(HubLimits, UnfinishedHandshakesAreClosed) {
  LimitedHub bus(Limits([](drive_sim::HubLimits& l) { l.handshake_timeout = 1000ms; }));
  TextClient joined(bus.port());
  // All of it at once, so that a slow machine cannot make it miss the deadline.
  ASSERT_TRUE(joined.Send("< open can0 >< rawmode >"));
  ASSERT_TRUE(joined.Expect("< hi >< ok >< ok >"));
  TextClient silent(bus.port());
  TextClient opened(bus.port());
  ASSERT_TRUE(opened.Expect("< hi >") && opened.Send("< open can0 >") && opened.Expect("< ok >"));
  std::string rest;
  EXPECT_TRUE(silent.WaitClosed(&rest));
  EXPECT_EQ(rest, "< hi >");
  EXPECT_TRUE(opened.WaitClosed());
  EXPECT_TRUE(bus.WaitLog("(in the handshake) disconnected: no handshake within 1000 ms")) << bus.log();
  EXPECT_EQ(bus.hub().stats().evicted, 2u);
  ASSERT_TRUE(joined.Send("< echo >"));
  EXPECT_TRUE(joined.Expect("< echo >"));
  EXPECT_EQ(bus.hub().stats().participants, 1u);
}

// Frames that reach a raw-mode client while its "< ok >" settles are held, not dropped,
// and come after it in the order the bus carried them.
TEST(HubLimits, RawModeClientGetsTheFramesOfItsFirstMoments) {
  LimitedHub bus(Limits([](drive_sim::HubLimits& l) { l.raw_mode_settle = 500ms; }));
  BusPeer peer;
  TextClient client(bus.port());
  ASSERT_TRUE(client.JoinRaw());
  for (unsigned i = 0; i < 20; ++i) ASSERT_TRUE(peer.Send(0x100 + i, {static_cast<unsigned char>(i)}));
  std::string before;
  ASSERT_TRUE(client.Expect("< frame 113 ", &before)) << before;
  for (unsigned i = 0; i < 19; ++i) {
    char frame[16];
    std::snprintf(frame, sizeof(frame), "< frame %03X ", 0x100 + i);
    const std::size_t at = before.find(frame);
    ASSERT_NE(at, std::string::npos) << frame << " missing in " << before;
    before.erase(0, at + 1);  // the next one must come later
  }
  EXPECT_EQ(bus.hub().stats().dropped, 0u);
}

struct SendCase {
  std::string message;
  std::string frame;  // as Hex() prints it; empty: refused
  std::string error;  // part of the refusal
};

// What a raw-mode client may write after "send": hex digits only, in range, the whole
// word; anything else is refused and puts nothing on the bus. A marker frame after each
// case shows what the case put on the bus, in order.
TEST(HubWithRawClient, SendTakesStrictHexOnly) {
  using namespace std::string_literals;
  const std::vector<SendCase> cases = {
      {"< send 123 3 1 2 3 >", "123 [3] 01 02 03", ""},
      {"< send 7ff 0  >", "7FF [0]", ""},  // python-can's empty frame
      {"< send 0 2 1 0 >", "000 [2] 01 00", ""},
      {"< send 1FFFFFFF 8 ff 0 a B 10 20 30 40 >", "9FFFFFFF [8] FF 00 0A 0B 10 20 30 40", ""},
      {"< send 00000123 1 00 >", "80000123 [1] 00", ""},  // eight digits: extended
      {"< send 800 1 5 >", "80000800 [1] 05", ""},
      {"< send 124 08 1 2 3 4 5 6 7 8 >", "124 [8] 01 02 03 04 05 06 07 08", ""},
      {"< send \0 0 >"s, "", "bad identifier"},
      {"< send 0\0 0 >"s, "", "bad identifier"},
      {"< send \0"s
       "12 0 >",
       "", "bad identifier"},
      {"< send -1 0 >", "", "bad identifier"},
      {"< send +1 0 >", "", "bad identifier"},
      {"< send 0x12 0 >", "", "bad identifier"},
      {"< send 12g 0 >", "", "bad identifier"},
      {"< send 123\t1 1 >", "", "bad identifier"},
      {"< send 000000123 0 >", "", "bad identifier"},
      {"< send 20000000 0 >", "", "bad identifier"},
      {"< send 123 9 1 2 3 4 5 6 7 8 9 >", "", "bad length"},
      {"< send 123 -1 >", "", "bad length"},
      {"< send 123 \0 >"s, "", "bad length"},
      {"< send 123 008 1 2 3 4 5 6 7 8 >", "", "bad length"},
      {"< send 123 2 1 >", "", "needs 2 data bytes, not 1"},
      {"< send 123 1 1 2 >", "", "needs 1 data bytes, not 2"},
      {"< send 123 >", "", "send needs"},
      {"< send >", "", "send needs"},
      {"< send 123 1 100 >", "", "bad data byte 0"},
      {"< send 123 2 1 -1 >", "", "bad data byte 1"},
      {"< send 123 1 0x1 >", "", "bad data byte 0"},
      {"< send 123 1 \0 >"s, "", "bad data byte 0"},
      {"< send 123 2 1\0 2 >"s, "", "bad data byte 0"},
  };
  LimitedHub bus(Limits([](drive_sim::HubLimits& l) { l.raw_mode_settle = 0ms; }));
  BusPeer peer;
  TextClient client(bus.port());
  ASSERT_TRUE(client.JoinRaw());
  for (const SendCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.message));
    ASSERT_TRUE(client.Send(c.message + "< send 7E0 1 EE >< echo >"));
    std::string replies;
    ASSERT_TRUE(client.Expect("< echo >", &replies));
    std::vector<std::string> frames;
    for (int i = 0; i < 100 && (frames.empty() || frames.back() != "7E0 [1] EE"); ++i) {
      peer.WaitCount(1, 50ms);
      for (const can_frame& f : peer.TakeAll()) frames.push_back(Hex(f));
    }
    std::vector<std::string> expected{"7E0 [1] EE"};
    if (!c.frame.empty()) expected.insert(expected.begin(), c.frame);
    EXPECT_EQ(frames, expected);
    if (c.error.empty()) {
      EXPECT_EQ(replies, "");
    } else {
      EXPECT_EQ(replies.rfind("< error ", 0), 0u) << replies;
      EXPECT_NE(replies.find(c.error), std::string::npos) << replies;
      EXPECT_EQ(replies.find('\0'), std::string::npos);
    }
  }
}

// The real program with the limit as shipped: participant 512 joins, 513 hears why not.
TEST(HubProgram, RefusesParticipantFiveHundredThirteen) {
  ChildProcess hub({axlebus_test::BinPath("can_hub"), "--bus", "can0"});
  ASSERT_TRUE(hub.WaitForOutput("can_hub: bus can0 on 127.0.0.1:", 5s)) << hub.err();
  const std::string out = hub.out();
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(out.substr(out.find("127.0.0.1:") + 10)));
  std::vector<std::unique_ptr<TextClient>> clients;
  // Each says its whole handshake at once, well within the deadline of the first.
  for (std::size_t i = 0; i < drive_sim::kHubMaxParticipants; ++i) {
    clients.push_back(std::make_unique<TextClient>(port));
    ASSERT_TRUE(clients.back()->Send("< open can0 >< binmode tool 1 0 >")) << "participant " << i + 1;
  }
  for (std::size_t i = 0; i < clients.size(); ++i)
    ASSERT_TRUE(clients[i]->Expect("< hi >< ok >< ok >")) << "participant " << i + 1;
  TextClient one_more(port);
  std::string said;
  EXPECT_TRUE(one_more.WaitClosed(&said));
  EXPECT_EQ(said, "< error too many participants >");
  EXPECT_TRUE(hub.WaitForOutput("can_hub: refusing connections: 512 participants, the limit", 5s)) << hub.out();
  hub.WriteInput("stats\n");
  EXPECT_TRUE(hub.WaitForOutput("participants 512 refused 1 evicted 0", 5s)) << hub.out();
  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait(5s), 0);
}

// With its descriptors used up the hub once spun on failed accepts while new clients
// hung. Now each client beyond what it can hold is told so and closed, the hub stays
// idle, and it takes clients again once some leave.
TEST(HubProgram, OutOfDescriptorsRefusesInsteadOfSpinning) {
  ChildProcess hub({"/bin/sh", "-c", "ulimit -n 24 && exec \"$0\" --bus can0", axlebus_test::BinPath("can_hub")});
  ASSERT_TRUE(hub.WaitForOutput("can_hub: bus can0 on 127.0.0.1:", 5s)) << hub.err();
  const std::string out = hub.out();
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(out.substr(out.find("127.0.0.1:") + 10)));
  std::vector<std::unique_ptr<TextClient>> clients;
  std::size_t welcomed = 0, refused = 0;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<TextClient>(port));
    std::string said;
    if (clients.back()->Expect("< hi >", nullptr, 5s)) {
      ++welcomed;
    } else {
      ASSERT_TRUE(clients.back()->WaitClosed(&said)) << "client " << i << " neither welcomed nor refused";
      EXPECT_EQ(said, "< error hub out of descriptors >");
      ++refused;
    }
  }
  EXPECT_GT(welcomed, 5u);
  EXPECT_GT(refused, 5u);
  EXPECT_TRUE(hub.WaitForOutput("out of descriptors", 5s)) << hub.out();

  const double cpu = axlebus_test::CpuSeconds(hub.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(axlebus_test::CpuSeconds(hub.pid()) - cpu, 0.5) << "the hub is busy while nothing happens";

  clients.clear();
  bool welcomed_again = false;
  for (int i = 0; i < 100 && !welcomed_again; ++i) {
    TextClient late(port);
    welcomed_again = late.Expect("< hi >", nullptr, 100ms);
  }
  EXPECT_TRUE(welcomed_again) << hub.out();
  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait(5s), 0);
}

// drive_sim that joined a hub ends when the hub dies, with one line saying so, rather
// than running on as drives nobody can reach.
TEST(DriveSimJoined, EndsWhenItsHubDies) {
  ChildProcess hub({axlebus_test::BinPath("can_hub"), "--bus", "can0"});
  ASSERT_TRUE(hub.WaitForOutput("can_hub: bus can0 on 127.0.0.1:", 5s)) << hub.err();
  const std::string out = hub.out();
  const std::string address =
      out.substr(out.find("127.0.0.1:"), out.find(' ', out.find("127.0.0.1:")) - out.find("127.0.0.1:"));
  ChildProcess sim({axlebus_test::BinPath("drive_sim"), "--make", "zl", "--nodes", "1", "--join", address});
  ASSERT_TRUE(sim.WaitForOutput("are on the bus", 5s)) << sim.err();
  hub.Signal(SIGKILL);
  EXPECT_EQ(hub.Wait(5s), 128 + SIGKILL);
  EXPECT_EQ(sim.Wait(5s), 1) << sim.out() << sim.err();
  EXPECT_EQ(sim.err(), "drive_sim: the bus hub closed the connection; the simulated drives are off the bus\n");
}

}  // namespace
