// CDR from the wire into every type of the registry. A payload is either refused with
// std::runtime_error or gives a message that serializes to CDR which reads back to the same
// message (compared through its own serialization).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "message_types.h"
#include "ros2_lite/typesupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& body = ros2_lite_fuzz::Pick(data[0]);
  ros2_lite::DynamicMessage message(body.members);
  ros2_lite::RequestHeader header;
  try {
    ros2_lite::Deserialize(body.members, data + 1, size - 1, message.data(), body.service ? &header : nullptr);
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::vector<std::uint8_t> first, second;
  ros2_lite::Serialize(body.members, message.data(), first, body.service ? &header : nullptr);
  ros2_lite::DynamicMessage again(body.members);
  ros2_lite::RequestHeader header_again;
  ros2_lite::Deserialize(body.members, first.data(), first.size(), again.data(),
                         body.service ? &header_again : nullptr);
  ros2_lite::Serialize(body.members, again.data(), second, body.service ? &header_again : nullptr);
  if (first != second) {
    std::fprintf(stderr, "%s: a message read from CDR does not read back the same\n", body.name.c_str());
    std::abort();
  }
  return 0;
}
