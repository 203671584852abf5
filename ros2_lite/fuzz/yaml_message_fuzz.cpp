// Message YAML as `ros2lite topic pub` and `ros2lite service call` read it, into every type of
// the registry. Text is either refused with std::runtime_error or fills the message; a filled
// message prints (as `ros2lite topic echo` does) to YAML that reads back to the same text.
// Only text that is UTF-8 throughout is held to that: YAML text has no way to write other
// bytes of a string.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "message_types.h"
#include "ros2_lite/yaml_message.hpp"

namespace {

bool Utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& body = ros2_lite_fuzz::Pick(data[0]);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ros2_lite::DynamicMessage message(body.members);
  try {
    ros2_lite::FromYaml(body.members, text, message.data());
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!Utf8(text)) return 0;
  const std::string printed = ros2_lite::ToYaml(body.members, message.data());
  ros2_lite::DynamicMessage again(body.members);
  std::string reprinted;
  try {
    ros2_lite::FromYaml(body.members, printed, again.data());
    reprinted = ros2_lite::ToYaml(body.members, again.data());
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s: the printed message does not read back: %s\n", body.name.c_str(), e.what());
    std::abort();
  }
  if (printed != reprinted) {
    std::fprintf(stderr, "%s: the printed message reads back as another:\n%s---\n%s", body.name.c_str(),
                 printed.c_str(), reprinted.c_str());
    std::abort();
  }
  return 0;
}
