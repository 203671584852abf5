// W4DChassis against a scripted driver: the calls it makes for each wheel layout, its
// retries, its encoder collection, and the bring-up passes with the waits recorded instead
// of slept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "test_kit/bus_peer.h"
#include "w4d_chassis.hpp"

namespace {

// One answer of GetSpeed: a node and up to four (rpm, counts) pairs.
struct Report {
  unsigned char node;
  std::vector<std::pair<double, int>> motors;
};

// Records every call; answers from the script.
class ScriptedDriver : public DriverCommon {
 public:
  ScriptedDriver() : DriverCommon("can0") {}

  std::vector<std::string> calls;
  int checks_until_ready = 0;      // status checks of all four wheels that fail first
  int failing_writes = 0;          // SetSpeed calls that fail first
  bool writes_fail = false;        // every SetSpeed call fails
  std::deque<Report> reports;      // GetSpeed answers; false once empty
  bool from_bus = false;           // GetSpeed of one motor reads the transport's queue instead
  int reads = 0;                   // GetSpeed calls
  unsigned char ready_except = 0;  // a node that never reports ready (0: none)

  bool ActiveNode(unsigned char node) override { return Note("ActiveNode", node), true; }
  unsigned short SetSpeedMode(unsigned char) override { return 0; }
  unsigned short EnableSpeedModeAndPdoMode(unsigned char node, unsigned short period) override {
    Note("EnableSpeedModeAndPdoMode", node, period);
    return 0;
  }
  bool CheckStatus(unsigned char node) override {
    Note("CheckStatus", node);
    const bool ready = status_checks_++ >= 4 * checks_until_ready && node != ready_except;
    return ready;
  }
  bool CheckReportPeriod(unsigned char node) override { return Note("CheckReportPeriod", node), true; }
  bool ResetNode(unsigned char node) override { return Note("ResetNode", node), true; }
  void StartNode(unsigned char node) override { Note("StartNode", node); }
  bool SaveAllParams(unsigned char node) override { return Note("SaveAllParams", node), true; }
  unsigned int GetNumberOfPulsesPerRevolution() override { return 1024; }
  bool Init(unsigned char node, unsigned short period) override { return Note("Init", node, period), true; }
  bool SetSpeed(unsigned char node, int rpm) override { return Note("SetSpeed", node, rpm), Write(); }
  bool SetSpeed(unsigned char node, int a, int b) override { return Note("SetSpeed", node, a, b), Write(); }
  bool SetSpeed(unsigned char node, int a, int b, int c, int d) override {
    return Note("SetSpeed", node, a, b, c, d), Write();
  }
  bool GetSpeed(unsigned char& node, double& rpm, int& counts) override {
    if (from_bus) return ReadReport(node, rpm, counts);
    Report r;
    if (!Next(r)) return false;
    node = r.node;
    rpm = r.motors[0].first;
    counts = r.motors[0].second;
    return true;
  }
  bool GetSpeed(unsigned char& node, double& rpm_a, int& a, double& rpm_b, int& b) override {
    Report r;
    if (!Next(r)) return false;
    node = r.node;
    rpm_a = r.motors[0].first, a = r.motors[0].second;
    rpm_b = r.motors[1].first, b = r.motors[1].second;
    return true;
  }
  bool GetSpeed(unsigned char& node, double& r0, int& c0, double& r1, int& c1, double& r2, int& c2, double& r3,
                int& c3) override {
    Report r;
    if (!Next(r)) return false;
    node = r.node;
    r0 = r.motors[0].first, c0 = r.motors[0].second, r1 = r.motors[1].first, c1 = r.motors[1].second;
    r2 = r.motors[2].first, c2 = r.motors[2].second, r3 = r.motors[3].first, c3 = r.motors[3].second;
    return true;
  }

  // Heartbeat identifiers the transport watches.
  std::vector<unsigned int> Watched() {
    std::lock_guard<std::mutex> lock(queue_mutex);
    std::vector<unsigned int> ids;
    for (const auto& record : heartbeat_list) ids.push_back(record.can_id);
    return ids;
  }

  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  template <typename... Values>
  void Note(const char* what, Values... values) {
    std::string line = what;
    ((line += " " + std::to_string(static_cast<int>(values))), ...);
    calls.push_back(line);
  }
  bool Write() {
    if (writes_fail) return false;
    if (failing_writes > 0) return --failing_writes, false;
    return true;
  }
  // A report on the bus: 0x180 + node, counts in the first byte; rpm is counts / 10.
  bool ReadReport(unsigned char& node, double& rpm, int& counts) {
    ++reads;
    CanFrame frame{};
    if (!GetCanFrame(frame)) return false;
    node = static_cast<unsigned char>(frame.can_id - 0x180);
    counts = frame.data[0];
    rpm = counts / 10.0;
    return true;
  }
  bool Next(Report& r) {
    ++reads;
    if (reports.empty()) return false;
    r = reports.front();
    reports.pop_front();
    return true;
  }
  int status_checks_ = 0;
};

class Chassis : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* argv[] = {"chassis_test"};
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  }

  // A chassis on ids (lf, rf, lr, rr), report period 10 ms; waits are recorded, not slept.
  std::unique_ptr<W4DChassis> Make(std::uint16_t lf, std::uint16_t rf, std::uint16_t lr, std::uint16_t rr) {
    return std::make_unique<W4DChassis>(driver, lf, rf, lr, rr, 100, 10.0f, [this](std::chrono::milliseconds t) {
      waits.push_back(static_cast<int>(t.count()));
      return t.count() != cut_at_ms;
    });
  }
  // The waits of a second or more, in seconds.
  std::vector<int> LongWaits() const {
    std::vector<int> out;
    for (int w : waits)
      if (w >= 1000) out.push_back(w / 1000);
    return out;
  }

  axlebus_test::TestBus bus;
  std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
  std::vector<int> waits;
  long cut_at_ms = -1;  // a wait of this length reports a termination request
};

TEST_F(Chassis, SpeedWritesForEveryLayout) {
  struct Case {
    std::uint16_t ids[4];
    std::vector<std::string> calls;
  };
  // 100.9, 200.5, -300.7, 400.2 rpm: truncated toward zero, right-hand wheels negated.
  const Case cases[] = {
      {{1, 2, 3, 4}, {"SetSpeed 1 100", "SetSpeed 2 -200", "SetSpeed 3 -300", "SetSpeed 4 -400"}},
      {{5, 5, 5, 5}, {"SetSpeed 5 100 -200 -300 -400"}},
      {{1, 1, 3, 3}, {"SetSpeed 1 100 -200", "SetSpeed 3 -300 -400"}},
      {{1, 2, 1, 2}, {"SetSpeed 1 100 -300", "SetSpeed 2 -200 -400"}},
      {{1, 2, 2, 1}, {"SetSpeed 1 100 -400", "SetSpeed 2 -200 -300"}},
  };
  for (const Case& c : cases) {
    auto chassis = Make(c.ids[0], c.ids[1], c.ids[2], c.ids[3]);
    driver->calls.clear();
    EXPECT_TRUE(chassis->retry_set_speed(100.9, 200.5, -300.7, 400.2));
    EXPECT_EQ(driver->calls, c.calls) << c.ids[0] << c.ids[1] << c.ids[2] << c.ids[3];
  }
}

TEST_F(Chassis, SpeedWritesRetryTenTimesThenFail) {
  auto chassis = Make(1, 2, 3, 4);
  driver->calls.clear();
  driver->writes_fail = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(chassis->retry_set_speed(10, 10, 10, 10));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(driver->Count("SetSpeed"), 40);  // every attempt sends all four wheels
  EXPECT_NE(log.find("failed to setspeed 1 time(s)"), std::string::npos) << log;
  EXPECT_NE(log.find("failed to setspeed 10 time(s)"), std::string::npos) << log;
  EXPECT_EQ(log.find("failed to setspeed 11 time(s)"), std::string::npos) << log;

  // One failed frame costs one attempt.
  driver->calls.clear();
  driver->writes_fail = false;
  driver->failing_writes = 1;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(chassis->retry_set_speed(10, 10, 10, 10));
  const std::string again = testing::internal::GetCapturedStderr();
  EXPECT_EQ(driver->Count("SetSpeed"), 8);
  EXPECT_NE(again.find("failed to setspeed 1 time(s)"), std::string::npos);
  EXPECT_EQ(again.find("failed to setspeed 2 time(s)"), std::string::npos);
}

TEST_F(Chassis, EncoderReadsForEveryLayout) {
  struct Case {
    std::uint16_t ids[4];
    std::vector<Report> reports;
    std::int32_t want[4];  // counts LF, RF, LR, RR; each wheel's rpm is counts / 10
  };
  const Case cases[] = {
      // one motor per node; a report of a node no wheel has is skipped
      {{1, 2, 3, 4},
       {{3, {{3, 30}}}, {1, {{1, 10}}}, {9, {{9, 90}}}, {4, {{4, 40}}}, {2, {{2, 20}}}},
       {10, -20, 30, -40}},
      {{1, 1, 3, 3}, {{3, {{3, 30}, {3.1, 31}}}, {1, {{1, 10}, {1.1, 11}}}}, {-10, 11, -30, 31}},
      {{1, 2, 1, 2}, {{2, {{2, 20}, {2.1, 21}}}, {1, {{1, 10}, {1.1, 11}}}}, {-10, 20, -11, 21}},
      {{1, 2, 2, 1}, {{1, {{1, 10}, {1.1, 11}}}, {2, {{2, 20}, {2.1, 21}}}}, {-10, 20, -21, 11}},
      {{5, 5, 5, 5}, {{5, {{1, 10}, {2, 20}, {3, 30}, {4, 40}}}}, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ids[0] << c.ids[1] << c.ids[2] << c.ids[3]);
    auto chassis = Make(c.ids[0], c.ids[1], c.ids[2], c.ids[3]);
    driver->reports.assign(c.reports.begin(), c.reports.end());
    std::int32_t enc[4] = {0, 0, 0, 0};
    double rpm[4] = {0, 0, 0, 0};
    ASSERT_TRUE(chassis->ReadRealtimeEncoder(enc[0], enc[1], enc[2], enc[3], rpm[0], rpm[1], rpm[2], rpm[3]));
    for (int w = 0; w < 4; ++w) {
      EXPECT_EQ(enc[w], c.want[w]) << "wheel " << w;
      EXPECT_NEAR(rpm[w], c.want[w] / 10.0, 1e-9) << "wheel " << w;
    }
    EXPECT_TRUE(driver->reports.empty());
  }
}

TEST_F(Chassis, EncoderReadGivesUpAfterItsPollLimit) {
  // Period 10 ms, four drives: 800 polls/s, limit 16, so the 17th poll is the last.
  auto chassis = Make(1, 2, 3, 4);
  driver->reports = {{1, {{1, 10}}}, {2, {{2, 20}}}, {3, {{3, 30}}}};
  std::int32_t enc[4];
  double rpm[4];
  testing::internal::CaptureStderr();
  EXPECT_FALSE(chassis->ReadRealtimeEncoder(enc[0], enc[1], enc[2], enc[3], rpm[0], rpm[1], rpm[2], rpm[3]));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(driver->reads, 17);
  EXPECT_NE(log.find("read encoder data timeout, exit. bit_map: 7"), std::string::npos) << log;
}

// Reports from the bus, read as they arrive. Frames already queued are taken in order, four
// of them for four wheels, and the next period's stay queued for the next read.
TEST_F(Chassis, EncoderReadTakesQueuedReportsInOrder) {
  axlebus_test::BusPeer peer;
  auto chassis = Make(1, 2, 3, 4);
  driver->from_bus = true;
  for (unsigned char round : {0, 100})
    for (unsigned char node = 1; node <= 4; ++node) peer.Send(0x180 + node, {static_cast<unsigned char>(round + node)});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (driver->GetReadQueueSize() < 8 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(driver->GetReadQueueSize(), 8);
  std::int32_t enc[4];
  double rpm[4];
  ASSERT_TRUE(chassis->ReadRealtimeEncoder(enc[0], enc[1], enc[2], enc[3], rpm[0], rpm[1], rpm[2], rpm[3]));
  EXPECT_EQ(std::vector<std::int32_t>(enc, enc + 4), (std::vector<std::int32_t>{1, -2, 3, -4}));
  EXPECT_EQ(driver->reads, 4);
  EXPECT_EQ(driver->GetReadQueueSize(), 4);
  ASSERT_TRUE(chassis->ReadRealtimeEncoder(enc[0], enc[1], enc[2], enc[3], rpm[0], rpm[1], rpm[2], rpm[3]));
  EXPECT_EQ(std::vector<std::int32_t>(enc, enc + 4), (std::vector<std::int32_t>{101, -102, 103, -104}));
  EXPECT_NEAR(rpm[3], -10.4, 1e-9);
}

// Three wheels report far more often than the poll schedule ticks, the fourth never: the
// read still gives up only when the schedule's 17 ticks (21.25 ms) have passed, since polls
// are counted by ticks, not by frames.
TEST_F(Chassis, EncoderReadWithAWheelMissingGivesUpByTheSchedule) {
  axlebus_test::BusPeer peer;
  auto chassis = Make(1, 2, 3, 4);
  driver->from_bus = true;
  std::atomic<bool> reading{true};
  std::thread drives([&] {
    while (reading) {
      for (unsigned char node = 1; node <= 3; ++node) peer.Send(0x180 + node, {node});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::int32_t enc[4];
  double rpm[4];
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const bool read = chassis->ReadRealtimeEncoder(enc[0], enc[1], enc[2], enc[3], rpm[0], rpm[1], rpm[2], rpm[3]);
  const auto took = std::chrono::steady_clock::now() - start;
  reading = false;
  drives.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(read);
  EXPECT_GE(took, std::chrono::microseconds(21250));
  EXPECT_NE(log.find("read encoder data timeout, exit. bit_map: 7"), std::string::npos) << log;
}

TEST_F(Chassis, BringUpOfReadyDrives) {
  auto chassis = Make(1, 1, 3, 3);  // two drives: Init once per drive node
  EXPECT_TRUE(chassis->InitMotor());
  EXPECT_TRUE(chassis->ready());
  const std::vector<std::string> start(driver->calls.begin(), driver->calls.begin() + 6);
  EXPECT_EQ(start, (std::vector<std::string>{"Init 1 10", "Init 3 10", "ActiveNode 1", "ActiveNode 1", "ActiveNode 3",
                                             "ActiveNode 3"}));
  EXPECT_EQ(driver->Count("ResetNode"), 0);
  EXPECT_EQ(waits, (std::vector<int>{10, 10, 10, 10}));
  // Each drive's heartbeat once: a second record would count its pre-operational heartbeats twice.
  EXPECT_EQ(driver->Watched(), (std::vector<unsigned int>{0x701, 0x703}));
}

TEST_F(Chassis, BringUpReinitialisesUntilReady) {
  driver->checks_until_ready = 2;  // the third check finds all four ready
  auto chassis = Make(1, 2, 3, 4);
  EXPECT_TRUE(chassis->InitMotor());
  EXPECT_TRUE(chassis->ready());
  EXPECT_EQ(LongWaits(), (std::vector<int>{3, 5, 3}));  // pass 1: no wait; pass 2: 5 s; 3 s after the resets
  EXPECT_EQ(driver->Count("ResetNode"), 8);
  EXPECT_EQ(driver->Count("EnableSpeedModeAndPdoMode"), 8);
  EXPECT_EQ(driver->Count("EnableSpeedModeAndPdoMode 4 10"), 2);
  EXPECT_EQ(driver->Count("StartNode"), 80);
  EXPECT_EQ(driver->Count("SaveAllParams"), 8);
  // Ten starts 50 ms apart and 100 ms after the tenth: per wheel and pass, nine waits of 50 ms.
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 50), 2 * 4 * 9);
}

TEST_F(Chassis, BringUpEndsOnATerminationRequest) {
  driver->ready_except = 2;
  cut_at_ms = 10000;  // the wait before the third pass
  auto chassis = Make(1, 2, 3, 4);
  EXPECT_FALSE(chassis->InitMotor());
  EXPECT_FALSE(chassis->ready());
  EXPECT_EQ(LongWaits(), (std::vector<int>{3, 5, 3, 10}));
}

TEST_F(Chassis, BringUpThatNeverSucceedsEndsTheProcessAfterTenPasses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Ten passes with waits of 0, 5, 10, 15, 20, 25, 30, 30, 30, 30 s (195 s) before them and
  // 3 s after each pass's resets; then the end, with no eleventh check.
  EXPECT_EXIT(
      {
        driver->ready_except = 4;
        std::string schedule;  // the waits of a second or more so far, in seconds
        W4DChassis chassis(driver, 1, 2, 3, 4, 100, 10.0f, [&schedule](std::chrono::milliseconds t) {
          if (t.count() >= 1000) {
            schedule += " " + std::to_string(t.count() / 1000);
            std::fprintf(stderr, "schedule:%s\n", schedule.c_str());
          }
          return true;
        });
        chassis.InitMotor();
      },
      testing::ExitedWithCode(1),
      "schedule: 3 5 3 10 3 15 3 20 3 25 3 30 3 30 3 30 3 30 3\n.*"
      "chassis is not ready, please check the drivers and motors");
}

}  // namespace
