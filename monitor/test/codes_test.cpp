// The Kinco monitor's code-table reader and the built-in HLS and ZL codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "monitor/builtin_codes.hpp"
#include "monitor/code_table.hpp"

namespace {

TEST(CodeNumbers, HexadecimalCodesAndDecimalErrorNumbers) {
  struct Case {
    const char* text;
    bool ok;
    std::uint16_t key;
  };
  const Case hex[] = {{"1234", true, 0x1234},
                      {"0x2310", true, 0x2310},
                      {"0XffFF", true, 0xFFFF},
                      {"12345", true, 0x2345},  // low 16 bits
                      {"0x", false, 0},
                      {"", false, 0},
                      {"-1", false, 0},
                      {"12 34", false, 0},
                      {"0x12g", false, 0},
                      {"+5", false, 0},
                      {"123456789012345678901", false, 0}};
  for (const Case& c : hex) {
    std::uint16_t key = 0;
    EXPECT_EQ(ParseHexCode(c.text, key), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(key, c.key) << c.text;
    }
  }
  std::uint32_t value = 0;
  EXPECT_TRUE(ParseDecimal32("100200001", value));
  EXPECT_EQ(value, 100200001u);
  EXPECT_TRUE(ParseDecimal32("4294967297", value));  // low 32 bits
  EXPECT_EQ(value, 1u);
  for (const char* bad : {"0x10", "1e3", "-5", "", "12a"}) EXPECT_FALSE(ParseDecimal32(bad, value)) << bad;
}

class CodeFile : public testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::ofstream(path_) << text;
    return path_;
  }
  void TearDown() override { std::remove(path_.c_str()); }  // a file or an empty directory
  std::string path_ = testing::TempDir() + "codes_" + std::to_string(getpid()) + ".yaml";
  CodeTables tables;
  std::vector<std::string> problems;
};

TEST_F(CodeFile, ReadsEverySectionAndTheLastEntryOfACodeWins) {
  const std::string path = Write(R"(
err_code:
  - {code: "0x2310", err_code: "100200006", msg: "over current"}
  - {code: 3210, err_code: 100200003, msg: overvoltage}
  - {code: "2310", err_code: "100200001", msg: "later entry"}
status_code:
  - {code: "0x0037", msg: "operation enabled"}
oper_code:
  - {code: "7F", msg: "pre-operational"}
)");
  ASSERT_TRUE(LoadCodeTables(path, tables, problems));
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(tables.err_code_map.size(), 2u);
  EXPECT_EQ(tables.err_code_map.at(0x2310).err_code, 100200001u);
  EXPECT_EQ(tables.err_code_map.at(0x2310).msg, "later entry");
  EXPECT_EQ(tables.err_code_map.at(0x3210).err_code, 100200003u);
  EXPECT_EQ(tables.status_code_map.at(0x37), "operation enabled");
  EXPECT_EQ(tables.oper_code_map.at(0x7F), "pre-operational");
}

TEST_F(CodeFile, BadEntriesAreNamedAndSkippedTheRestKept) {
  const std::string path = Write(R"(
err_code:
  - {code: "0x2310", err_code: "100200006", msg: "over current"}
  - {code: "0x3210", msg: "no number"}
  - {code: "zz", err_code: "1", msg: "bad code"}
  - {code: "0x4210", err_code: "12x", msg: "bad number"}
  - just text
  - {code: [1, 2], err_code: "1", msg: "a list for a code"}
status_code: not a list
oper_code:
  - {code: "5"}
  - {code: "0x7F", msg: "pre-operational"}
)");
  ASSERT_TRUE(LoadCodeTables(path, tables, problems));
  EXPECT_EQ(tables.err_code_map.size(), 1u);
  EXPECT_EQ(tables.err_code_map.count(0x2310), 1u);
  EXPECT_TRUE(tables.status_code_map.empty());
  EXPECT_EQ(tables.oper_code_map.size(), 1u);
  const std::string expected[] = {
      path + ": err_code entry 2 (line 4): \"err_code\" is missing; skipped",
      path + ": err_code entry 3 (line 5): code \"zz\" is not a hexadecimal number; skipped",
      path + ": err_code entry 4 (line 6): err_code \"12x\" is not a decimal number; skipped",
      path + ": err_code entry 5 (line 7): not a map of code and msg; skipped",
      path + ": err_code entry 6 (line 8): \"code\" is not a single value; skipped",
      path + ": section \"status_code\" is not a list of entries; skipped",
      path + ": oper_code entry 1 (line 11): \"msg\" is missing; skipped",
  };
  ASSERT_EQ(problems.size(), std::size(expected));
  for (std::size_t i = 0; i < problems.size(); ++i) EXPECT_EQ(problems[i], expected[i]);
}

TEST_F(CodeFile, FilesThatCannotBeReadAtAll) {
  struct Case {
    const char* text;  // nullptr: no file
    const char* problem;
    bool directory;  // the path names a directory
  };
  // Nine lines of nested aliases name 9^8 copies of "lol".
  std::string laughs = "# nested aliases\nl0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 9; ++i) {
    const std::string a = "*l" + std::to_string(i - 1);
    laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + a;
    for (int k = 1; k < 9; ++k) laughs += ", " + a;
    laughs += "]\n";
  }
  laughs += "err_code: *l8\n";
  const Case cases[] = {
      {nullptr, "cannot open the file", false},
      {nullptr, "cannot read the file: Is a directory", true},
      {"err_code: [ {code: 1\n", "yaml-cpp: error at line", false},
      {"", "the file is empty", false},
      {"- a\n- b\n", "the top level is not a map", false},
      {laughs.c_str(), "an anchor at line 2, column 5: a code table takes no anchors or aliases", false},
      {"base: &base {err_code: \"100200006\", msg: over current}\nerr_code:\n  - {<<: *base, code: \"0x2310\"}\n",
       "an anchor at line 1, column 7", false},
  };
  for (const Case& c : cases) {
    std::remove(path_.c_str());
    if (c.directory) {
      ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    } else if (c.text) {
      Write(c.text);
    }
    CodeTables t;
    std::vector<std::string> p;
    EXPECT_FALSE(LoadCodeTables(path_, t, p)) << c.problem;
    EXPECT_TRUE(t.err_code_map.empty()) << c.problem;
    ASSERT_EQ(p.size(), 1u) << c.problem;
    EXPECT_EQ(p[0].rfind(path_ + ": ", 0), 0u) << p[0];
    EXPECT_NE(p[0].find(c.problem), std::string::npos) << p[0];
  }
}

TEST(BuiltinCodes, HlsAndZl) {
  EXPECT_STREQ(HlsStatusText(0x0031), "ready");
  EXPECT_STREQ(HlsStatusText(0x0088), "motor error");
  EXPECT_STREQ(HlsStatusText(0x0000), "unkown");
  struct Hls {
    std::uint16_t code;
    const char* text;
    std::int32_t number;
  };
  for (const Hls& c : {Hls{1, "encoder error", 100200013}, Hls{2, "encoder error", 100200013},
                       Hls{6, "overload", 100200001}, Hls{10, "instantaneous over_discharge", 100200002},
                       Hls{15, "over temperature", 100200012}, Hls{16, "unkown", 100200002}}) {
    EXPECT_STREQ(HlsError(c.code).text, c.text) << c.code;
    EXPECT_EQ(HlsError(c.code).number, c.number) << c.code;
  }
  struct Zl {
    std::uint16_t code;
    std::int32_t number;
    bool per_motor;
  };
  for (const Zl& c : {Zl{0x0001, 100200003, false}, Zl{0x0004, 100200006, true}, Zl{0x0100, 100200005, false},
                      Zl{0x0400, 100200012, true}, Zl{0x0800, 100200013, true}, Zl{0x0003, 100200002, false},
                      Zl{0x1000, 100200002, false}}) {
    EXPECT_EQ(ZlFactoryError(c.code).number, c.number) << c.code;
    EXPECT_EQ(ZlFactoryError(c.code).per_motor, c.per_motor) << c.code;
  }
  EXPECT_STREQ(ZlFactoryError(0x0003).format, "Unknown error");
}

}  // namespace
