// What the layer needs of a generated message type: its introspection members, its DDS
// type name, and CDR (XCDR1) serialization driven by the introspection data.
#pragma once

#include <rosidl_typesupport_introspection_cpp/message_introspection.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>
#include <rosidl_typesupport_introspection_cpp/service_introspection.hpp>
#include <rosidl_typesupport_introspection_cpp/service_type_support_decl.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ros2_lite {

using Members = rosidl_typesupport_introspection_cpp::MessageMembers;

// The 16-byte prefix of service requests and replies on the wire.
struct RequestHeader {
  std::uint64_t guid = 0;
  std::int64_t sequence = 0;
};

struct MessageType {
  const Members* members;
  std::string dds_name;  // "<pkg>::msg::dds_::<Name>_"
};

MessageType DescribeMembers(const Members* members);

template <typename MessageT>
MessageType MessageTypeOf() {
  const auto* handle = rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>();
  return DescribeMembers(static_cast<const Members*>(handle->data));
}

// "pkg/msg/Name" of a message type.
std::string InterfaceName(const Members* members);

// CDR with its 4-byte encapsulation header, and back. Serialize writes little-endian;
// Deserialize reads either byte order and throws std::runtime_error on a short or malformed
// payload or an encapsulation other than plain CDR.
void Serialize(const Members* members, const void* message, std::vector<std::uint8_t>& out,
               const RequestHeader* header = nullptr);
void Deserialize(const Members* members, const std::uint8_t* data, std::size_t size, void* message,
                 RequestHeader* header = nullptr);
// The request header alone, in the byte order the payload declares; throws as Deserialize.
RequestHeader DeserializeRequestHeader(const std::uint8_t* data, std::size_t size);

// A message of any type, created and destroyed through its introspection data.
class DynamicMessage {
 public:
  explicit DynamicMessage(const Members* members);
  ~DynamicMessage();
  DynamicMessage(const DynamicMessage&) = delete;
  DynamicMessage& operator=(const DynamicMessage&) = delete;
  void* data() { return storage_.data(); }
  const void* data() const { return storage_.data(); }
  const Members* members() const { return members_; }

 private:
  const Members* members_;
  std::vector<std::max_align_t> storage_;
};

}  // namespace ros2_lite
