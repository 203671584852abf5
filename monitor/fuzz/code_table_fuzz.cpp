// Code table files of the Kinco monitor: read, or refused, never thrown out of the reader;
// a refusal always says why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory_file.h"
#include "monitor/code_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  CodeTables tables;
  std::vector<std::string> problems;
  if (!LoadCodeTables(file.Write(data, size), tables, problems) && problems.empty()) {
    std::fprintf(stderr, "a code table was refused without a reason\n");
    std::abort();
  }
  return 0;
}
