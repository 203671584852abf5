// The rate limit on lines about malformed samples, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ros2_lite/malformed_log.hpp"

using namespace std::chrono_literals;
using ros2_lite::MalformedLog;

namespace {

class MalformedLines : public testing::Test {
 protected:
  MalformedLog::Clock::time_point At(std::chrono::milliseconds since_start) const { return start_ + since_start; }
  std::vector<std::string> lines_;
  MalformedLog log_{"message", "/cmd_vel", [this](const std::string& line) { lines_.push_back(line); }, 5s};

 private:
  MalformedLog::Clock::time_point start_ = MalformedLog::Clock::now();
};

// A garbage writer at full speed: one line at once, then one count line per window, and
// every drop is in a line.
TEST_F(MalformedLines, AFloodBecomesOneLinePerWindow) {
  log_.Dropped("message is shorter than its type needs", At(0ms));
  ASSERT_EQ(lines_, std::vector<std::string>{
                        "dropped a malformed message on /cmd_vel: message is shorter than its type needs"});
  for (int ms = 1; ms < 5000; ++ms) log_.Dropped(ms % 2 ? "odd" : "even", At(std::chrono::milliseconds(ms)));
  EXPECT_EQ(lines_.size(), 1u);
  ASSERT_TRUE(log_.due().has_value());
  EXPECT_EQ(*log_.due(), At(5000ms));
  log_.Dropped("the last one", At(5000ms));  // the window has passed: the count goes out
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "5000 more malformed messages on /cmd_vel in the last 5.0 s (last: the last one)");
  // The next window counts from that line.
  for (int ms = 5001; ms < 10000; ++ms) log_.Dropped("again", At(std::chrono::milliseconds(ms)));
  log_.Tick(At(9999ms));
  EXPECT_EQ(lines_.size(), 2u);
  log_.Tick(At(10000ms));
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[2], "4999 more malformed messages on /cmd_vel in the last 5.0 s (last: again)");
  EXPECT_EQ(log_.total(), 1u + 4999 + 1 + 4999);
  EXPECT_FALSE(log_.due().has_value());
}

// When the garbage stops, the count still goes out when it is due (the owner wakes for it),
// late if the owner wakes late, and it says how long the span really was.
TEST_F(MalformedLines, ACountIsWrittenWhenDueWithoutFurtherDrops) {
  log_.Dropped("a", At(0ms));
  log_.Dropped("b", At(100ms));
  log_.Tick(At(4999ms));
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(log_.Due(At(5000ms)));
  EXPECT_FALSE(log_.Due(At(4999ms)));
  log_.Tick(At(7300ms));
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "1 more malformed message on /cmd_vel in the last 7.3 s (last: b)");
  log_.Tick(At(20000ms));  // nothing counted: nothing written
  EXPECT_EQ(lines_.size(), 2u);
}

// After a quiet window a drop has its own line with its reason again; a single drop never
// waits for a count line.
TEST_F(MalformedLines, ADropAfterAQuietWindowHasItsOwnLine) {
  log_.Dropped("first", At(0ms));
  log_.Dropped("second", At(20000ms));
  log_.Dropped("third", At(20001ms));
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "dropped a malformed message on /cmd_vel: second");
  EXPECT_TRUE(log_.due().has_value());
}

// What is counted when the owner goes away is written then, whatever the window.
TEST_F(MalformedLines, FlushWritesWhatIsCounted) {
  log_.Flush(At(0ms));
  EXPECT_TRUE(lines_.empty());
  log_.Dropped("x", At(0ms));
  log_.Dropped("y", At(1ms));
  log_.Dropped("z", At(2ms));
  log_.Flush(At(500ms));
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "2 more malformed messages on /cmd_vel in the last 0.5 s (last: z)");
  log_.Flush(At(600ms));
  EXPECT_EQ(lines_.size(), 2u);
}

}  // namespace
