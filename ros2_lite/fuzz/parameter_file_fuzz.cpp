// Parameter files (--params-file) and -p values: either read, or refused with
// std::runtime_error naming the reason.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "memory_file.h"
#include "ros2_lite/parameter_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  ros2_lite::Overrides overrides;
  try {
    ros2_lite::ReadParameterFile(file.Write(data, size), overrides);
  } catch (const std::runtime_error&) {
  }
  try {
    ros2_lite::ParseValue(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
