// A program started with a parameter file on a test bus of its own, to show how it refuses
// bad parameters: its exit status, what it printed, and how many frames reached the bus.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace axlebus_test {

struct StartResult {
  int status = -1;  // as ChildProcess::Wait
  std::string out, err;
  std::uint64_t frames = 0;  // frames the bus carried while the program ran
};

// Runs `program --ros-args [--params-file F]... --params-file BAD [extra...]`, where each F
// of `files` comes first and BAD holds `parameters` (YAML lines, indented as the keys of
// `node`'s ros__parameters) under "`node`: ros__parameters:". Bounded by 20 s.
StartResult StartWithParameters(const std::string& program, const std::string& node, const std::string& parameters,
                                const std::vector<std::string>& files = {}, const std::vector<std::string>& extra = {});

// One case of a table of bad parameter files: its name in the test list, its YAML lines of
// ros__parameters, and a text the refusal must print.
struct BadFile {
  const char* name;
  const char* parameters;
  const char* message;
};
inline std::string BadFileName(const testing::TestParamInfo<BadFile>& info) { return info.param.name; }
inline void PrintTo(const BadFile& file, std::ostream* out) { *out << '"' << file.parameters << '"'; }

}  // namespace axlebus_test
