// Test names for the cases of parameterised tests, shared by every package's tests: each
// case is listed as "Cases/Suite.Test/kinco_empty" instead of "Cases/Suite.Test/0", so a
// failure, a test list and a --gtest_filter or ctest -R say which case they mean.
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::ValuesIn(kCases), axlebus_test::CaseName());
//
// Header only, needing nothing but GoogleTest, so that it can sit wherever the tests' shared
// helpers sit.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace axlebus_test {

// `text` as GoogleTest accepts it in a test name: every run of characters other than ASCII
// letters and digits becomes one '_', with none at either end; "case" if nothing is left.
inline std::string SafeName(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  if (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "case" : name;
}

namespace case_name_detail {

template <class P, class = void>
struct HasName : std::false_type {};
template <class P>
struct HasName<P, std::void_t<decltype(std::declval<const P&>().name)>> : std::true_type {};

}  // namespace case_name_detail

// The name generator for INSTANTIATE_TEST_SUITE_P: the case's own `name` member, or, for a
// case without one (a string, a number, a struct with a PrintTo), the case as GoogleTest
// prints it, cut to kPrintedLength characters; either made safe by SafeName. GoogleTest stops
// the program on two equal names in one instantiation, so a case whose name is already taken
// there gets "_<index>" appended.
struct CaseName {
  static constexpr std::size_t kPrintedLength = 48;

  template <class P>
  std::string operator()(const testing::TestParamInfo<P>& info) const {
    std::string name;
    if constexpr (case_name_detail::HasName<P>::value) {
      name = SafeName(std::string(info.param.name));
    } else {
      name = SafeName(testing::PrintToString(info.param).substr(0, kPrintedLength));
    }
    // GoogleTest asks for the names of one instantiation one after the other, from index 0,
    // once for each test of the suite, all before main runs: the names taken so far in the
    // current instantiation are those since the last index 0.
    static std::set<std::string> taken;
    if (info.index == 0) taken.clear();
    while (!taken.insert(name).second) name += "_" + std::to_string(info.index);
    return name;
  }
};

}  // namespace axlebus_test
