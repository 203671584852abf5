// The three monitors end to end: simulated drives brought up by the base node that drives
// them, the monitor beside it, faults injected at the simulator, and ExceptionHandle
// messages heard through the ROS 2 layer's tool; frames written by hand where the drives
// make no such case (short frames), and starts the monitors refuse. Every process is
// bounded in time and killed by process id.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "drive_sim/can_hub.h"
#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"
#include "test_kit/child_process.h"
#include "test_kit/kernel_can.h"
#include "test_kit/sim_process.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;
using axlebus_test::RunToEnd;
using axlebus_test::SimProcess;

namespace {

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Polls `done` every 50 ms for up to `timeout`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Listens to /exception_handle for the whole test.
class Listener {
 public:
  Listener()
      : echo_({BinPath("ros2lite"), "topic", "echo", "/exception_handle", "corvane_protocol/msg/ExceptionHandle"}) {
    std::this_thread::sleep_for(1s);  // matched before the first fault
  }
  std::size_t Heard(long number) { return Count(echo_.out(), "error_code: " + std::to_string(number) + "\n"); }
  bool WaitHeard(long number, std::size_t times, std::chrono::milliseconds timeout = 8s) {
    return WaitFor([&] { return Heard(number) >= times; }, timeout);
  }
  std::string out() { return echo_.out(); }

 private:
  ChildProcess echo_;
};

std::unique_ptr<ChildProcess> Start(const std::string& program, SimProcess* sim, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{BinPath(program), "--ros-args"};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv, sim ? sim->Env() : std::map<std::string, std::string>{});
}

// The value of one object at the simulator.
long Object(SimProcess& sim, int node, const std::string& index) {
  const std::string answer = sim.Command("get " + std::to_string(node) + " " + index + " 0", "value node=");
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex(" = (-?[0-9]+) "))) return -1;
  return std::stol(m[1]);
}

std::string Call(const std::string& service, const std::string& type, const std::string& request) {
  auto call = RunToEnd({BinPath("ros2lite"), "service", "call", service, type, request});
  return call.out + call.err;
}

// On this VM a few SDO exchanges in a thousand miss their 5 ms window; a write or read that
// failed that way is reported by the driver and is tried again here, up to three times.
bool WithinThreeTries(const std::function<bool()>& attempt) {
  for (int i = 0; i < 3; ++i)
    if (attempt()) return true;
  return false;
}

TEST(KincoMonitor, FaultsStatusHeartbeatsAndTheEmergencyRule) {
  SimProcess sim("kinco", "1,2,3,4");
  auto base = Start("mec_base", &sim, {"--params-file", std::string(MEC_CONFIG_DIR) + "/mecanum.yaml"});
  ASSERT_TRUE(base->WaitForError("InitMotor() complete..", 90s)) << base->err();
  Listener listener;
  auto monitor = Start("driver_monitor", &sim,
                       {"-p", "driver_conf_path:=" + std::string(MONITOR_CONFIG_DIR) + "/kinco_codes.yaml"});
  ASSERT_TRUE(monitor->WaitForError("node_id: 1, status: operation enabled, remote, code: 0x0237", 10s))
      << monitor->err();
  ASSERT_TRUE(monitor->WaitForError("Node: 4 Heartbeat status: operational", 5s)) << monitor->err();

  // A new error is published once, however many reports repeat it.
  sim.Command("error 2 0x2310", "ok");
  const std::string fault = "node_id: 2, driver error: 0x2310, msg: over current, ErrorCode: 100200006";
  ASSERT_TRUE(monitor->WaitForError(fault, 8s)) << monitor->err();
  EXPECT_TRUE(listener.WaitHeard(100200006, 1)) << listener.out();
  EXPECT_TRUE(WaitFor([&] { return Count(monitor->err(), "hls driver error code: 0x00002310") >= 3; }, 8s));
  EXPECT_EQ(Count(monitor->err(), fault), 1u);
  EXPECT_EQ(listener.Heard(100200006), 1u);

  // After a report without the error, the same error is new again.
  const std::string running = "node_id: 2, status: operation enabled, remote";
  const std::size_t before = Count(monitor->err(), running);
  sim.Command("clear 2", "ok");
  EXPECT_TRUE(WaitFor([&] { return Count(monitor->err(), running) > before; }, 8s)) << monitor->err();
  sim.Command("error 2 0x2310", "ok");
  EXPECT_TRUE(WaitFor([&] { return Count(monitor->err(), fault) == 2; }, 8s)) << monitor->err();
  EXPECT_TRUE(listener.WaitHeard(100200006, 2)) << listener.out();

  // A code the table lacks.
  sim.Command("error 3 0x1234", "ok");
  EXPECT_TRUE(monitor->WaitForError("node_id: 3, driver error: 0x1234, msg: unknown, ErrorCode: 100200002", 8s));
  EXPECT_TRUE(listener.WaitHeard(100200002, 1)) << listener.out();

  // Changes are logged once each: node 1's status and heartbeat never changed.
  EXPECT_EQ(Count(monitor->err(), "node_id: 1, status:"), 1u) << monitor->err();
  EXPECT_EQ(Count(monitor->err(), "Node: 1 Heartbeat status code: 5"), 1u);

  // Emergency stop, with the stop input wired to every drive: entered once while the inputs
  // match, left after resetting every node when they clear, entered again when they return.
  const auto all_inputs = [&](const char* value) {
    for (int node = 1; node <= 4; ++node) sim.Command("input " + std::to_string(node) + " " + value, "ok");
    std::this_thread::sleep_for(3500ms);  // every drive has reported it
  };
  const auto last = [&](const std::string& line) { return monitor->err().rfind(line); };
  const std::string enter = "Driver enter emergency stop", leave = "Driver exit emergency stop";
  all_inputs("0x10");
  ASSERT_NE(last(enter), std::string::npos) << monitor->err();
  const std::size_t entered = Count(monitor->err(), enter), left = Count(monitor->err(), leave);
  std::this_thread::sleep_for(4500ms);  // two more rounds of reports change nothing
  EXPECT_EQ(Count(monitor->err(), enter), entered);
  EXPECT_EQ(Count(monitor->err(), leave), left);
  EXPECT_TRUE(left == 0 || last(enter) > last(leave));
  all_inputs("0");
  // A reset whose answer missed its 5 ms window is logged and tried again on the next report.
  EXPECT_TRUE(WaitFor([&] { return last(leave) != std::string::npos && last(leave) > last(enter); }, 8s))
      << monitor->err();
  all_inputs("0x10");
  EXPECT_GT(last(enter), last(leave)) << monitor->err();

  // A heartbeat state change.
  sim.Command("preop 1 1", "ok");
  EXPECT_TRUE(monitor->WaitForError("Node: 1 Heartbeat status code: 127", 8s)) << monitor->err();
  EXPECT_TRUE(monitor->WaitForError("Node: 1 Heartbeat status: pre-operational", 2s));

  auto parking = Call("/robot_base", "corvane_protocol/srv/RobotBase", "{parking: true}");
  EXPECT_NE(parking.find("success: true"), std::string::npos) << parking;
  EXPECT_TRUE(monitor->WaitForError("Parking Module switch", 2s));
  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(5s), 0);
  if (HasFailure())
    std::fprintf(stderr, "--- driver_monitor\n%s--- sim\n%s\n", monitor->err().c_str(), sim.process().out().c_str());
}

// Frames written by hand on a bus of its own: the cases the simulated drives do not make.
TEST(KincoMonitor, ForeignNodesUnknownCodesAndNoCodeTable) {
  axlebus_test::TestBus bus;  // this process's programs join it
  axlebus_test::BusPeer peer;
  auto monitor = Start("driver_monitor", nullptr, {"-p", "left_rear_wheel_id:=1"});  // two wheels on node 1
  ASSERT_TRUE(monitor->WaitForError("node_id is 4", 5s)) << monitor->err();
  EXPECT_EQ(Count(monitor->err(), "node_id is "), 3u);
  // Logged after the node ids, once the code table has been looked for.
  EXPECT_TRUE(monitor->WaitForError("driver_conf_path is empty", 5s)) << monitor->err();
  std::this_thread::sleep_for(300ms);

  peer.Send(0x709, {0x05});                          // not a watched node
  peer.Send(0x701, {0x05});                          // no table: unknown state
  peer.Send(0x701, {0x05});                          // no change
  peer.Send(0x481, {0x00, 0x00, 0xFF, 0x00, 0, 0});  // 0x00FF first: not a change
  peer.Send(0x482, {0x00, 0x00, 0x37, 0x00, 0, 0});  // not a watched node
  ASSERT_TRUE(monitor->WaitForError("Status err node id:2", 4s)) << monitor->err();
  peer.Send(0x481, {0x34, 0x12, 0x37, 0x00, 0, 0});
  ASSERT_TRUE(monitor->WaitForError("ErrorCode: 100200002", 4s)) << monitor->err();
  std::this_thread::sleep_for(1200ms);
  const std::string log = monitor->err();
  EXPECT_NE(log.find("Heartbeat err node id:9"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "ErrorCode: 100200002, Node: 1 Heartbeat status: unknown"), 1u) << log;
  EXPECT_EQ(Count(log, "node_id: 1, status:"), 1u) << log;
  EXPECT_NE(log.find("node_id: 1, status: unknown, code: 0x0037"), std::string::npos) << log;
  EXPECT_NE(log.find("node_id: 1, driver error: 0x1234, msg: unknown, ErrorCode: 100200002"), std::string::npos);
  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(5s), 0);
}

TEST(KincoMonitor, ACodeTableWithBadEntriesKeepsTheGoodOnes) {
  const std::string path = testing::TempDir() + "monitor_codes_" + std::to_string(getpid()) + ".yaml";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(
        "err_code:\n  - {code: \"0x2310\", err_code: \"100200006\", msg: \"over current\"}\n"
        "  - {code: \"0x3210\", err_code: \"ten\", msg: \"bad number\"}\n",
        f);
    std::fclose(f);
  }
  const std::string missing = "/nonexistent/codes.yaml", directory = testing::TempDir();
  struct Case {
    std::string file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {path,
       {path + ": err_code entry 2 (line 3): err_code \"ten\" is not a decimal number; skipped",
        "Code: 0x2310, err_code: 100200006, msg: over current"}},
      {missing, {"Failed to load YAML file: " + missing, missing + ": cannot open the file"}},
      {directory, {"Failed to load YAML file: " + directory, directory + ": cannot read the file: Is a directory"}},
  };
  axlebus_test::TestBus bus;
  for (const Case& c : cases) {
    auto monitor = Start("driver_monitor", nullptr, {"-p", "driver_conf_path:=" + c.file});
    ASSERT_TRUE(monitor->WaitForError("node_id is 4", 5s)) << monitor->err();
    std::this_thread::sleep_for(500ms);
    monitor->Signal(SIGINT);
    EXPECT_EQ(monitor->Wait(5s), 0) << monitor->err();
    for (const std::string& line : c.lines) EXPECT_NE(monitor->err().find(line), std::string::npos) << monitor->err();
  }
  std::remove(path.c_str());
}

TEST(HlsMonitor, CurrentsGainsServicesAndFaults) {
  SimProcess sim("hls", "0,1");
  auto base = Start("diff_base", &sim, {"--params-file", std::string(DIFF_CONFIG_DIR) + "/helishi.yaml"});
  ASSERT_TRUE(base->WaitForError("Read initial value for encoder_value_zero", 90s)) << base->err();
  Listener listener;
  auto monitor = Start("monitor_hls", &sim);
  // The operational heartbeat writes the run currents and the gains to both axes.
  ASSERT_TRUE(monitor->WaitForError("Heartbeat status: operate", 8s)) << monitor->err();
  const auto written = [&](long current, long most, long p, long i) {
    return WaitFor([&] { return Object(sim, 0, "0x3301") == i; }, 3s) && Object(sim, 0, "0x2002") == current &&
           Object(sim, 0, "0x3002") == current && Object(sim, 0, "0x242A") == most &&
           Object(sim, 0, "0x342A") == most && Object(sim, 0, "0x2300") == p && Object(sim, 0, "0x3300") == p &&
           Object(sim, 0, "0x2301") == i;
  };
  EXPECT_TRUE(WithinThreeTries([&] {
    if (written(15000, 20000, 500, 3)) return true;
    sim.Command("preop 1 1", "ok");  // a write missed: leave and re-enter operation for another
    return false;
  })) << monitor->out();
  EXPECT_TRUE(monitor->WaitForError("node_id: 0, status: enable, code: 0x0037", 8s)) << monitor->err();

  // Parking currents, then new gains, read back.
  EXPECT_TRUE(WithinThreeTries([&] {
    return Call("/robot_base", "corvane_protocol/srv/RobotBase", "{parking: true}").find("success: true") !=
               std::string::npos &&
           Object(sim, 0, "0x2002") == 1500 && Object(sim, 0, "0x342A") == 2000;
  }));
  EXPECT_TRUE(WithinThreeTries([&] {
    return Call("/robot_base_param_set", "corvane_protocol/srv/RobotBaseParamSet", "{kp: 800, ki: 5, kd: 1}")
               .find("success: true") != std::string::npos;
  }));
  EXPECT_EQ(Object(sim, 0, "0x2300"), 800);
  EXPECT_EQ(Object(sim, 0, "0x3302"), 1);
  std::string get;
  EXPECT_TRUE(WithinThreeTries([&] {
    get = Call("/robot_base_param_get", "corvane_protocol/srv/RobotBaseParamGet", "{}");
    return std::regex_search(get, std::regex("kp: 800\\s+ki: 5\\s+kd: 1\\s+success: true"));
  })) << get;

  // A gain read that fails says so.
  sim.Command("drop-sdo 0 all", "ok");
  const std::string failed = Call("/robot_base_param_get", "corvane_protocol/srv/RobotBaseParamGet", "{}");
  EXPECT_NE(failed.find("success: false"), std::string::npos) << failed;
  EXPECT_TRUE(monitor->WaitForError("robot_base_param_get: reading the gains failed", 2s));
  sim.Command("drop-sdo 0 off", "ok");

  // A fault: published once, and again after it cleared.
  sim.Command("error 1 6", "ok");
  const std::string fault = "node_id: 1, driver error: 0x0006, msg: overload, ErrorCode: 100200001";
  ASSERT_TRUE(monitor->WaitForError(fault, 8s)) << monitor->err();
  EXPECT_TRUE(listener.WaitHeard(100200001, 1)) << listener.out();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(listener.Heard(100200001), 1u);
  EXPECT_EQ(Count(monitor->err(), fault), 1u);
  sim.Command("clear 1", "ok");
  std::this_thread::sleep_for(2500ms);
  sim.Command("error 1 6", "ok");
  EXPECT_TRUE(listener.WaitHeard(100200001, 2)) << listener.out();

  // Leaving and re-entering operation writes the run currents again (parking had them at 1500).
  EXPECT_TRUE(WithinThreeTries([&] {
    sim.Command("preop 0 1", "ok");
    return WaitFor([&] { return Object(sim, 0, "0x2002") == 15000 && Object(sim, 0, "0x2300") == 800; }, 5s);
  })) << monitor->out();  // the run currents again, and the gains set through the service
  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(5s), 0);
}

TEST(ZlMonitor, FactoryErrorsPerFaultEpisodeAndTheParkingFrame) {
  SimProcess sim("zl", "1");
  auto base = Start("diff_base", &sim, {"--params-file", std::string(DIFF_CONFIG_DIR) + "/zhongling.yaml"});
  ASSERT_TRUE(base->WaitForError("Read initial value for encoder_value_zero", 90s)) << base->err();
  Listener listener;
  auto monitor = Start("monitor_zhongling", &sim);
  ASSERT_TRUE(monitor->WaitForError("Heartbeat status: operate", 8s)) << monitor->err();

  // Over temperature on motor 1: the fault bit changes with it, so it is new; published once.
  sim.Command("error 1 0x0400 1", "ok");
  ASSERT_TRUE(monitor->WaitForError("ErrorCode: 100200012, motor 1 is over temperature", 8s)) << monitor->err();
  EXPECT_TRUE(monitor->WaitForError("zhongling factory error code: 0x00000400", 2s));
  EXPECT_TRUE(listener.WaitHeard(100200012, 1)) << listener.out();
  EXPECT_TRUE(
      WaitFor([&] { return Count(monitor->err(), "motor_num: 1, and factory error code is 0x0400") >= 3; }, 8s));
  EXPECT_EQ(Count(monitor->err(), "motor 1 is over temperature"), 1u);
  EXPECT_EQ(listener.Heard(100200012), 1u);

  // A change of the stop bit makes the standing fault new again.
  sim.Command("status 1 0x0080 1", "ok");  // fault bit set, stop bit clear
  EXPECT_TRUE(monitor->WaitForError("driver is Error and motor 1 is Running", 8s)) << monitor->err();
  EXPECT_TRUE(listener.WaitHeard(100200012, 2)) << listener.out();
  // With the bits held, the fault going away and coming back is the same episode.
  sim.Command("clear 1", "ok");
  std::this_thread::sleep_for(2500ms);
  sim.Command("error 1 0x0400 1", "ok");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(listener.Heard(100200012), 2u) << listener.out();

  // Two bits at once are no known code.
  sim.Command("error 1 0x0003 2", "ok");
  EXPECT_TRUE(monitor->WaitForError("Unknown error", 8s)) << monitor->err();
  EXPECT_TRUE(listener.WaitHeard(100200002, 1)) << listener.out();

  // Parking: one SDO frame to 0x2026:04 of node 1.
  setenv("AXLEBUS_CAN_HUB", sim.hub().c_str(), 1);
  axlebus_test::BusPeer peer("sniffer");
  std::this_thread::sleep_for(200ms);
  const std::string answer = Call("/robot_base", "corvane_protocol/srv/RobotBase", "{parking: true}");
  EXPECT_NE(answer.find("success: true"), std::string::npos) << answer;
  bool seen = false;
  for (auto frame = peer.Expect(0x601, 3s); frame && !seen; frame = peer.Expect(0x601, 500ms))
    seen = axlebus_test::Hex(*frame) == "601 [8] 2B 26 20 04 01 00 00 00";
  EXPECT_TRUE(seen);
  unsetenv("AXLEBUS_CAN_HUB");
  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(5s), 0);
}

// A start the monitor refuses: it prints one FATAL line and ends with status 1, and the bus is
// untouched (the monitor never joined it). The invalid topic names are refused by the ROS
// layer's name validation.
struct BadStart {
  const char* program;
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> line;  // what the FATAL line holds
};

void PrintTo(const BadStart& c, std::ostream* os) { *os << c.program << " " << c.name; }

std::vector<BadStart> WithBadTopics(const char* program, std::vector<BadStart> cases) {
  cases.push_back({program,
                   "topic_with_spaces",
                   {"-p", "err_pub_topic:=bad topic name!!"},
                   {"Invalid topic name", "bad topic name!!'"}});
  cases.push_back({program, "topic_empty", {"-p", "err_pub_topic:=''"}, {"Invalid topic name", "''"}});
  // Once a crash inside the DDS library. The name may be quoted as given or expanded ("/aaa...").
  cases.push_back({program,
                   "topic_of_65533_characters",
                   {"-p", "err_pub_topic:=" + std::string(65533, 'a')},
                   {"Invalid topic name", std::string(16, 'a')}});
  return cases;
}

class RefusedStart : public testing::TestWithParam<BadStart> {};

TEST_P(RefusedStart, OneFatalLineStatusOneNothingOnTheBus) {
  const BadStart& c = GetParam();
  std::mutex mutex;
  std::vector<std::string> joined;
  drive_sim::CanHub hub("can0", 0, [&](const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    joined.push_back(event);
  });
  std::string error;
  ASSERT_TRUE(hub.Start(&error)) << error;
  std::vector<std::string> argv{BinPath(c.program), "--ros-args"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const auto run = RunToEnd(argv, {{"AXLEBUS_CAN_HUB", "127.0.0.1:" + std::to_string(hub.port())}}, 10s);
  EXPECT_EQ(run.status, 1) << run.err;

  const std::string fatal = "[FATAL] ";
  const std::size_t at = run.err.find(fatal);
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::size_t end = std::min(run.err.find('\n', at), run.err.size());
  const std::string line = run.err.substr(at, end - at);
  EXPECT_NE(line.find("] [monitor]: "), std::string::npos) << line;
  for (const std::string& part : c.line) EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  // Nothing of the message spilled onto lines of its own.
  EXPECT_TRUE(end + 1 >= run.err.size() || run.err[end + 1] == '[') << run.err.substr(at, 400);

  hub.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(joined.empty()) << joined.front();
  EXPECT_EQ(hub.stats().frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    DriverMonitor, RefusedStart,
    testing::ValuesIn(WithBadTopics(
        "driver_monitor",
        {
            {"driver_monitor", "device_not_a_string", {"-p", "device:=5"}, {"parameter 'device' has invalid type"}},
            {"driver_monitor",
             "wheel_id_not_an_integer",
             {"-p", "left_front_wheel_id:=abc"},
             {"parameter 'left_front_wheel_id' has invalid type"}},
            {"driver_monitor",
             "wheel_id_past_16_bits",
             {"-p", "left_front_wheel_id:=99999999999"},
             {"left_front_wheel_id must be a node id from 1 to 127, not 99999999999"}},
            {"driver_monitor",
             "wheel_id_negative",
             {"-p", "right_rear_wheel_id:=-1"},
             {"right_rear_wheel_id must be a node id from 1 to 127, not -1"}},
            {"driver_monitor",
             "wheel_id_0",
             {"-p", "left_rear_wheel_id:=0"},
             {"left_rear_wheel_id must be a node id from 1 to 127, not 0"}},
            {"driver_monitor",
             "wheel_id_128",
             {"-p", "right_front_wheel_id:=128"},
             {"right_front_wheel_id must be a node id from 1 to 127, not 128"}},
        })),
    axlebus_test::CaseName());

INSTANTIATE_TEST_SUITE_P(
    HlsMonitor, RefusedStart,
    testing::ValuesIn(WithBadTopics(
        "monitor_hls",
        {
            {"monitor_hls", "device_not_a_string", {"-p", "device:=5"}, {"parameter 'device' has invalid type"}},
            {"monitor_hls", "current_not_an_integer", {"-p", "current:=1.5"}, {"parameter 'current' has invalid type"}},
            {"monitor_hls",
             "current_negative",
             {"-p", "park_current:=-5"},
             {"park_current must be from 0 to 4294967295, not -5"}},
            {"monitor_hls",
             "gain_past_32_bits",
             {"-p", "pid_p:=4294967296"},
             {"pid_p must be from 0 to 4294967295, not 4294967296"}},
        })),
    axlebus_test::CaseName());

INSTANTIATE_TEST_SUITE_P(
    ZlMonitor, RefusedStart,
    testing::ValuesIn(WithBadTopics(
        "monitor_zhongling",
        {
            {"monitor_zhongling", "device_not_a_string", {"-p", "device:=5"}, {"parameter 'device' has invalid type"}},
            {"monitor_zhongling",
             "driver_type_not_a_string",
             {"-p", "driver_type:=true"},
             {"parameter 'driver_type' has invalid type"}},
        })),
    axlebus_test::CaseName());

// Heartbeats and fault reports shorter than what they carry, between complete ones: each is
// ignored, the first with a warning, and the complete ones around them are decoded as usual.
struct ShortFrames {
  const char* program;
  canid_t heartbeat_id;
  unsigned char state;     // a heartbeat state that is only logged
  can_frame report;        // a complete fault report
  const char* status_key;  // every line with this key ...
  const char* status;      // ... is the report's status line
  const char* boot_up;     // the line of a heartbeat read as state 0
  const char* stop;        // the line of heartbeat state 4, sent last
  const char* warning;     // for the first short frame: the report one byte short
};

void PrintTo(const ShortFrames& c, std::ostream* os) { *os << c.program; }

class ShortFrame : public testing::TestWithParam<ShortFrames> {};

TEST_P(ShortFrame, IsIgnoredWithAWarning) {
  const ShortFrames& c = GetParam();
  axlebus_test::TestBus bus;
  axlebus_test::BusPeer peer;
  auto monitor = Start(c.program, nullptr);
  ASSERT_TRUE(WaitFor([&] { return bus.hub().stats().participants >= 2; }, 5s)) << monitor->err();
  std::this_thread::sleep_for(300ms);  // its filters set and its queue cleared

  peer.Send(c.heartbeat_id, {c.state});
  peer.Send(c.report);
  // Every shorter length, with other bytes than the complete report: decoded, any of them
  // would change the status.
  for (int len = c.report.can_dlc - 1; len >= 0; --len) {
    can_frame short_report = c.report;
    short_report.can_dlc = static_cast<__u8>(len);
    for (unsigned char& byte : short_report.data) byte = static_cast<unsigned char>(~byte);
    peer.Send(short_report);
  }
  peer.Send(axlebus_test::MakeFrame(c.heartbeat_id, {}));
  peer.Send(c.heartbeat_id, {c.state});
  peer.Send(c.report);
  peer.Send(c.heartbeat_id, {0x04});
  ASSERT_TRUE(monitor->WaitForError(c.stop, 8s)) << monitor->err();

  const std::string log = monitor->err();
  std::istringstream lines(log);
  bool warned = false, decoded = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(c.warning) != std::string::npos) warned = line.rfind("[WARN] ", 0) == 0;
    EXPECT_EQ(line.find(c.boot_up), std::string::npos) << line;
    if (line.find(c.status_key) == std::string::npos) continue;
    EXPECT_NE(line.find(c.status), std::string::npos) << line;
    decoded = true;
  }
  EXPECT_TRUE(warned) << log;
  EXPECT_TRUE(decoded) << log;
  EXPECT_TRUE(peer.TakeAll().empty());  // nothing written to the drives
  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(5s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, ShortFrame,
    testing::Values(
        // Error 0x1234, status 0x0037, input 0.
        ShortFrames{"driver_monitor", 0x701, 0x05, axlebus_test::MakeFrame(0x481, {0x34, 0x12, 0x37, 0x00, 0x00, 0x00}),
                    "node_id: 1, status:", "node_id: 1, status: unknown, code: 0x0037",
                    "Node: 1 Heartbeat status code: 0", "Node: 1 Heartbeat status code: 4",
                    "Ignored frame 0x481: 5 data bytes, 6 needed"},
        // Error 6 (overload), status 0x0037 (enable); a heartbeat read as boot-up would write SDOs.
        ShortFrames{"monitor_hls", 0x700, 0x7F, axlebus_test::MakeFrame(0x480, {0x06, 0x00, 0x37, 0x00}),
                    "node_id: 0, status:", "node_id: 0, status: enable, code: 0x0037", "Heartbeat status: boot-up",
                    "Heartbeat status: stop", "Ignored frame 0x480: 3 data bytes, 4 needed"},
        // Motor 1: error 0x0400 (over temperature), fault bit; motor 2: stop bit.
        ShortFrames{"monitor_zhongling", 0x701, 0x05,
                    axlebus_test::MakeFrame(0x481, {0x00, 0x04, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40}), "and motor 1 is",
                    "driver is Error and motor 1 is Running", "Heartbeat status: boot-up", "Heartbeat status: stop",
                    "Ignored frame 0x481: 7 data bytes, 8 needed"}),
    axlebus_test::CaseName());

// What the Kinco monitor's filters (the low 11 bits of nodes 0 to 15) let through beside
// its wheels' frames, and how each is read: node 0 and a node that is no wheel are named
// as unknown, and an extended frame with a wheel's heartbeat in its low bits is read as
// that heartbeat.
TEST(DriverMonitorFilters, FramesBesideTheWheels) {
  axlebus_test::TestBus bus;
  axlebus_test::BusPeer peer;
  auto monitor = Start("driver_monitor", nullptr);
  ASSERT_TRUE(WaitFor([&] { return bus.hub().stats().participants >= 2; }, 5s)) << monitor->err();
  std::this_thread::sleep_for(300ms);  // its filters set and its queue cleared

  peer.Send(0x700, {0x05});
  peer.Send(0x48F, {0x00, 0x00, 0x37, 0x00, 0x00, 0x00});
  peer.Send(axlebus_test::MakeFrame(0x701 | CAN_EFF_FLAG, {0x7F}));
  peer.Send(0x701, {0x04});
  ASSERT_TRUE(monitor->WaitForError("Node: 1 Heartbeat status code: 4", 8s)) << monitor->err();
  const std::string log = monitor->err();
  EXPECT_NE(log.find("Heartbeat err node id:0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Status err node id:15\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Node: 1 Heartbeat status code: 127\n"), std::string::npos) << log;
  EXPECT_TRUE(peer.TakeAll().empty());  // nothing written to the drives
  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(5s), 0);
}

// The kernel path, in the kernel CAN test machine (scripts/kernel-can): a vxcan pair stands
// for the bus, mec_base and driver_monitor on can0 as on a robot, the four simulated Kinco
// drives on sim0. The base and the monitor are two sockets of one host with loopback off,
// so the monitor hears none of the base's frames, only the bus's: the drives' heartbeats and
// the fault reports the base's bring-up mapped. Everything there runs 4 to 25 times slower
// than here, so the waits are long; each is a bound, not a pace.
TEST(KernelCan, DriverMonitorPublishesADrivesFault) {
  SKIP_WITHOUT_KERNEL_CAN();
  axlebus_test::VxcanPair link;
  ASSERT_TRUE(link.ok());
  SimProcess sim("kinco", "1,2,3,4", {"--socketcan", "sim0"}, 60s);
  Listener listener;  // started first: discovery takes its time there
  auto base = Start("mec_base", &sim, {"--params-file", std::string(MEC_CONFIG_DIR) + "/mecanum.yaml"});
  ASSERT_TRUE(base->WaitForError("InitMotor() complete..", 180s)) << base->err();
  auto monitor = Start("driver_monitor", &sim,
                       {"-p", "driver_conf_path:=" + std::string(MONITOR_CONFIG_DIR) + "/kinco_codes.yaml"});
  ASSERT_TRUE(monitor->WaitForError("node_id: 1, status: operation enabled, remote, code: 0x0237", 60s))
      << monitor->err();
  ASSERT_TRUE(monitor->WaitForError("Node: 4 Heartbeat status: operational", 30s)) << monitor->err();

  sim.Command("error 2 0x2310", "ok");
  const std::string fault = "node_id: 2, driver error: 0x2310, msg: over current, ErrorCode: 100200006";
  ASSERT_TRUE(monitor->WaitForError(fault, 30s)) << monitor->err();
  EXPECT_TRUE(listener.WaitHeard(100200006, 1, 30s)) << listener.out();

  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(10s), 0) << monitor->err();
  base->Signal(SIGINT);
  EXPECT_EQ(base->Wait(10s), 0) << base->err();
}

}  // namespace
