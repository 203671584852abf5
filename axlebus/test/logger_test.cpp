#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "test_kit/bus_peer.h"
#include "test_kit/case_name.h"
#include "test_kit/child_process.h"

using axlebus_test::BinPath;
using axlebus_test::ChildProcess;

namespace {

constexpr const char* kUnset = ChildProcess::kUnset;
const char* kStdoutNotSet = "environment variable SPDLOG_STDOUT is not set, and set true\n";
const char* kSystemdNotSet = "environment variable SPDLOG_SYSTEMD is not set, and set false\n";
const char* kLevelNotSet = "environment variable SPDLOG_LEVEL is not set, and set default level\n";

struct EnvCase {
  const char* name;
  const char* console;
  const char* journal;
  const char* level;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};
void PrintTo(const EnvCase& c, std::ostream* out) { *out << c.name; }

class LoggerEnvironment : public testing::TestWithParam<EnvCase> {};

TEST_P(LoggerEnvironment, NoticesSinksAndLevel) {
  const EnvCase& c = GetParam();
  auto result =
      axlebus_test::RunToEnd({BinPath("logger_probe"), "levels"},
                             {{"SPDLOG_STDOUT", c.console}, {"SPDLOG_SYSTEMD", c.journal}, {"SPDLOG_LEVEL", c.level}});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const auto& text : c.present)
    EXPECT_NE(result.out.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << result.out;
  for (const auto& text : c.absent)
    EXPECT_EQ(result.out.find(text), std::string::npos) << "unexpected: " << text << "\nin:\n" << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerEnvironment,
    testing::Values(
        EnvCase{"nothing_set",
                kUnset,
                kUnset,
                kUnset,
                {std::string(kStdoutNotSet) + kSystemdNotSet + kLevelNotSet,
                 "  1 [INFO] info line 2\n  2 [WARN] warning line 3\n  3 [ERROR] error line 4\n"},
                {"debug line"}},
        EnvCase{"debug_level",
                "true",
                "false",
                "debug",
                {"  1 [DEBUG] debug line 1\n  2 [INFO] info line 2\n"},
                {"environment variable"}},
        EnvCase{"upper_case_level_is_invalid",
                "true",
                "false",
                "DEBUG",
                {"environment variable SPDLOG_LEVEL is invalid, and set default level\n", "  1 [INFO] info line 2\n"},
                {"debug line"}},
        EnvCase{"short_name_is_invalid",
                "true",
                "false",
                "warn",
                {"environment variable SPDLOG_LEVEL is invalid, and set default level\n", "  1 [INFO] info line 2\n"},
                {}},
        EnvCase{"dropped_lines_keep_the_sequence",
                "true",
                "false",
                "warning",
                {"  1 [WARN] warning line 3\n  2 [ERROR] error line 4\n"},
                {"info line", "debug line"}},
        EnvCase{"no_sinks_write_nothing", "false", "false", "trace", {}, {"line", "environment variable"}},
        EnvCase{"invalid_switches",
                "yes",
                "maybe",
                "info",
                {"environment variable SPDLOG_STDOUT is invalid, and set true\n",
                 "environment variable SPDLOG_SYSTEMD is invalid, and set false\n", "  1 [INFO] info line 2\n"},
                {"not set"}},
        EnvCase{
            "journal_beside_console", "true", "true", "info", {"  1 [INFO] info line 2\n"}, {"environment variable"}}),
    axlebus_test::CaseName());

TEST(LoggerSequence, WrapsAtSevenBits) {
  auto result = axlebus_test::RunToEnd({BinPath("logger_probe"), "count", "130"},
                                       {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_LEVEL", "info"}});
  ASSERT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("127 [INFO] line 127\n  0 [INFO] line 128\n  1 [INFO] line 129\n"), std::string::npos)
      << result.out;
}

TEST(LoggerSequence, ThreadsGetDistinctNumbers) {
  auto result = axlebus_test::RunToEnd({BinPath("logger_probe"), "threads", "4", "32"},
                                       {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_LEVEL", "info"}});
  ASSERT_EQ(result.status, 0);
  std::set<int> seen;
  std::regex line(R"(^\s*(\d+) \[INFO\] thread \d+ line \d+$)");
  std::istringstream in(result.out);
  std::string text;
  int lines = 0;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    ++lines;
    seen.insert(std::stoi(m[1]));
  }
  EXPECT_EQ(lines, 128);  // whole lines, none torn apart by another thread
  EXPECT_EQ(seen.size(), 128u);
}

}  // namespace

namespace {

struct FakeCase {
  const char* level;
  bool speed_lines;
};
// Named by its level.
void PrintTo(const FakeCase& c, std::ostream* out) { *out << c.level; }

class FakeDriverLog : public testing::TestWithParam<FakeCase> {};

// The logging driver: one line per operation, speed lines only at debug level.
TEST_P(FakeDriverLog, LinesPerLevel) {
  axlebus_test::TestBus bus;
  auto result = axlebus_test::RunToEnd({BinPath("fake_probe")}, {{"SPDLOG_STDOUT", "true"},
                                                                 {"SPDLOG_SYSTEMD", "false"},
                                                                 {"SPDLOG_LEVEL", GetParam().level},
                                                                 {"AXLEBUS_CAN_HUB", bus.address()}});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string& out = result.out;
  for (const char* line : {"start node:2", "init node:1", "reset node:1", "start all node", "active node:1",
                           "set speed mode node:1", "enable speed mode and pdo mode node:1 period:20",
                           "check status node:1", "get tpdo0 period node:1", "get encoder total count",
                           "write param node:1 fn_addr:8194 size_code:43 value:7", "read param node:1 fn_addr:8194"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_LT(out.find("start node:2"), out.find("init node:1"));
  for (const char* line :
       {"set speed node:1 rpm:5", "set speed node:1 rpm_l:5 rpm_r:6",
        "set speed node:1 rpm_l_front:5 rpm_r_front:6 rpm_l_rear:7 rpm_r_rear:8", "get speed node:1 rpm:100",
        "get speed node:3 rpm_l:100 encoder_l:1000 rpm_r:200 encoder_r:2000",
        "get speed node:1 rpm_l_front:100 encoder_l_front:1000"})
    EXPECT_EQ(out.find(line) != std::string::npos, GetParam().speed_lines) << line;
}

INSTANTIATE_TEST_SUITE_P(Levels, FakeDriverLog, testing::Values(FakeCase{"info", false}, FakeCase{"debug", true}),
                         axlebus_test::CaseName());

}  // namespace
