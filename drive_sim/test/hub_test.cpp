#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "axlebus/driver_can.h"
#include "support/bus_peer.h"
#include "support/child_process.h"

using namespace std::chrono_literals;
using axlebus_test::ChildProcess;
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

}  // namespace
