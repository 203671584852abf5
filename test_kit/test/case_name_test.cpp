// The names the parameterised tests are listed under: valid for GoogleTest, taken from the
// case, and unique within one instantiation.
#include "test_kit/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using axlebus_test::SafeName;

TEST(SafeName, KeepsLettersDigitsAndOneUnderscorePerGap) {
  EXPECT_EQ(SafeName("kinco_3_bytes"), "kinco_3_bytes");
  EXPECT_EQ(SafeName("bad topic name!!"), "bad_topic_name");
  EXPECT_EQ(SafeName("  -.inf"), "inf");
  EXPECT_EQ(SafeName("a__b"), "a_b");
  EXPECT_EQ(SafeName("\"caf\xC3\xA9\""), "caf");
  EXPECT_EQ(SafeName(""), "case");
  EXPECT_EQ(SafeName("!?"), "case");
}

// Each case holds the test name it must be listed under.
struct Named {
  const char* name;
  const char* listed_as;
};
void PrintTo(const Named& c, std::ostream* out) { *out << c.name; }

class CaseNames : public testing::TestWithParam<Named> {};

TEST_P(CaseNames, AreSafeAndUnique) {
  EXPECT_EQ(testing::UnitTest::GetInstance()->current_test_info()->name(),
            "AreSafeAndUnique/" + std::string(GetParam().listed_as));
}

TEST_P(CaseNames, AreTheSameForEveryTestOfTheSuite) {
  EXPECT_EQ(testing::UnitTest::GetInstance()->current_test_info()->name(),
            "AreTheSameForEveryTestOfTheSuite/" + std::string(GetParam().listed_as));
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseNames,
                         testing::Values(Named{"plain", "plain"}, Named{"with space", "with_space"},
                                         Named{"with-space", "with_space_2"}, Named{"with_space", "with_space_3"},
                                         Named{"", "case"}),
                         axlebus_test::CaseName());

// A second instantiation starts afresh: its first name is not taken by the one above.
INSTANTIATE_TEST_SUITE_P(Again, CaseNames, testing::Values(Named{"with space", "with_space"}),
                         axlebus_test::CaseName());

// A case without a name member is named as GoogleTest prints it.
class PrintedNames : public testing::TestWithParam<std::string> {};

TEST_P(PrintedNames, ComeFromTheValue) {
  const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  EXPECT_EQ(name.substr(name.find('/') + 1), SafeName(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Strings, PrintedNames, testing::Values("info", "warn ing", ".nan"), axlebus_test::CaseName());

}  // namespace
