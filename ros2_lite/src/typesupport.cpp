#include "ros2_lite/typesupport.hpp"

#include <rosidl_typesupport_introspection_cpp/field_types.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace ros2_lite {
namespace {

namespace ft = rosidl_typesupport_introspection_cpp;
using Member = rosidl_typesupport_introspection_cpp::MessageMember;

std::size_t PrimitiveSize(std::uint8_t type) {
  switch (type) {
    case ft::ROS_TYPE_BOOLEAN:
    case ft::ROS_TYPE_OCTET:
    case ft::ROS_TYPE_UINT8:
    case ft::ROS_TYPE_INT8:
    case ft::ROS_TYPE_CHAR: return 1;
    case ft::ROS_TYPE_UINT16:
    case ft::ROS_TYPE_INT16:
    case ft::ROS_TYPE_WCHAR: return 2;
    case ft::ROS_TYPE_UINT32:
    case ft::ROS_TYPE_INT32:
    case ft::ROS_TYPE_FLOAT: return 4;
    case ft::ROS_TYPE_UINT64:
    case ft::ROS_TYPE_INT64:
    case ft::ROS_TYPE_DOUBLE: return 8;
    case ft::ROS_TYPE_LONG_DOUBLE: return 16;
    default: return 0;
  }
}

// A number type: its arrays are plain C++ arrays or vectors of it (not so std::vector<bool>).
bool IsPlainNumber(std::uint8_t type) { return type != ft::ROS_TYPE_BOOLEAN && PrimitiveSize(type) != 0; }

const Members* Nested(const Member& m) { return static_cast<const Members*>(m.members_->data); }

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out), base_(out.size()) {}
  void Align(std::size_t n) {
    if (n > 8) n = 8;
    const std::size_t rest = (out_.size() - base_) % n;
    if (rest != 0) out_.resize(out_.size() + n - rest, 0);
  }
  void Raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void Primitive(const void* p, std::size_t n) {
    Align(n);
    Raw(p, n);
  }
  void U32(std::uint32_t v) { Primitive(&v, 4); }
  void String(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size() + 1));
    Raw(s.data(), s.size());
    out_.push_back(0);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t base_;
};

// Reads CDR in either byte order: ROS 2 peers on Cyclone accept both (rmw_cyclonedds swaps
// every multi-byte value when the encapsulation says big-endian), so a peer on a big-endian
// host, or one that simply writes CDR_BE, is understood here too.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, bool swap) : data_(data), size_(size), swap_(swap) {}
  void Align(std::size_t n) {
    if (n > 8) n = 8;
    while (pos_ % n) ++pos_;
  }
  void Raw(void* p, std::size_t n) {
    if (n > size_ || pos_ > size_ - n) throw std::runtime_error("message is shorter than its type needs");
    std::memcpy(p, data_ + pos_, n);
    pos_ += n;
  }
  // One number of n bytes, in this host's order.
  void Primitive(void* p, std::size_t n) {
    Align(n);
    Raw(p, n);
    if (swap_) std::reverse(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + n);
  }
  // `count` numbers of n bytes each, side by side in memory.
  void Primitives(void* p, std::size_t count, std::size_t n) {
    Align(n);
    if (count > (size_ - std::min(pos_, size_)) / n) throw std::runtime_error("message is shorter than its type needs");
    Raw(p, count * n);
    if (!swap_) return;
    for (auto* at = static_cast<std::uint8_t*>(p); count-- > 0; at += n) std::reverse(at, at + n);
  }
  std::uint32_t U32() {
    std::uint32_t v;
    Primitive(&v, 4);
    return v;
  }
  std::uint32_t Count() {
    const std::uint32_t n = U32();
    if (n > size_ - pos_ + 1) throw std::runtime_error("sequence length beyond the end of the message");
    return n;
  }
  std::string String() {
    const std::uint32_t n = Count();
    if (n == 0) return std::string();
    std::string s(n - 1, '\0');
    Raw(s.data(), n - 1);
    // As rmw_cyclonedds: a length of 0 is an empty string, any other length must end in
    // the NUL it counts.
    char terminator = 1;
    Raw(&terminator, 1);
    if (terminator != '\0') throw std::runtime_error("string is not terminated by a NUL");
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool swap_;
};

// rmw_cyclonedds, which the ROS 2 peers on Cyclone run, reads a boolean as one byte that is
// true unless it is zero: 2 or 0xff from a peer mean true there, so they mean true here, and a
// message is never refused or read differently for it. What is sent is always 0 or 1.
bool DecodeBool(std::uint8_t byte) { return byte != 0; }

void Write(Writer& w, const Members* members, const void* message);
void Read(Reader& r, const Members* members, void* message);

void WriteElement(Writer& w, const Member& m, const void* element) {
  if (m.type_id_ == ft::ROS_TYPE_MESSAGE) Write(w, Nested(m), element);
  else if (m.type_id_ == ft::ROS_TYPE_STRING) w.String(*static_cast<const std::string*>(element));
  else if (m.type_id_ == ft::ROS_TYPE_BOOLEAN) {
    const std::uint8_t b = *static_cast<const bool*>(element) ? 1 : 0;
    w.Raw(&b, 1);
  } else if (m.type_id_ == ft::ROS_TYPE_WSTRING) throw std::runtime_error("wstring fields are not supported");
  else w.Primitive(element, PrimitiveSize(m.type_id_));
}

void ReadElement(Reader& r, const Member& m, void* element) {
  if (m.type_id_ == ft::ROS_TYPE_MESSAGE) Read(r, Nested(m), element);
  else if (m.type_id_ == ft::ROS_TYPE_STRING) *static_cast<std::string*>(element) = r.String();
  else if (m.type_id_ == ft::ROS_TYPE_BOOLEAN) {
    std::uint8_t b = 0;
    r.Raw(&b, 1);
    *static_cast<bool*>(element) = DecodeBool(b);
  } else if (m.type_id_ == ft::ROS_TYPE_WSTRING) throw std::runtime_error("wstring fields are not supported");
  else r.Primitive(element, PrimitiveSize(m.type_id_));
}

void Write(Writer& w, const Members* members, const void* message) {
  const auto* base = static_cast<const std::uint8_t*>(message);
  for (std::uint32_t i = 0; i < members->member_count_; ++i) {
    const Member& m = members->members_[i];
    const void* field = base + m.offset_;
    if (!m.is_array_) {
      WriteElement(w, m, field);
      continue;
    }
    const std::size_t n = m.size_function(field);
    if (m.array_size_ == 0 || m.is_upper_bound_) w.U32(static_cast<std::uint32_t>(n));
    if (n > 0 && IsPlainNumber(m.type_id_)) {  // arrays and sequences of numbers lie side by side
      const std::size_t size = PrimitiveSize(m.type_id_);
      w.Align(size);
      w.Raw(m.get_const_function(field, 0), n * size);
      continue;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (m.type_id_ == ft::ROS_TYPE_BOOLEAN) {  // std::vector<bool> has no element addresses
        bool value = false;
        m.fetch_function(field, k, &value);
        WriteElement(w, m, &value);
      } else {
        WriteElement(w, m, m.get_const_function(field, k));
      }
    }
  }
}

void Read(Reader& r, const Members* members, void* message) {
  auto* base = static_cast<std::uint8_t*>(message);
  for (std::uint32_t i = 0; i < members->member_count_; ++i) {
    const Member& m = members->members_[i];
    void* field = base + m.offset_;
    if (!m.is_array_) {
      ReadElement(r, m, field);
      continue;
    }
    std::size_t n = m.array_size_;
    if (m.array_size_ == 0 || m.is_upper_bound_) {
      n = r.Count();
      if (m.is_upper_bound_ && n > m.array_size_) throw std::runtime_error("sequence longer than its bound");
      m.resize_function(field, n);
    }
    if (n > 0 && IsPlainNumber(m.type_id_)) {
      r.Primitives(m.get_function(field, 0), n, PrimitiveSize(m.type_id_));
      continue;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (m.type_id_ == ft::ROS_TYPE_BOOLEAN) {
        bool value = false;
        ReadElement(r, m, &value);
        m.assign_function(field, k, &value);
      } else {
        ReadElement(r, m, m.get_function(field, k));
      }
    }
  }
}

// A reader past the encapsulation header: plain CDR, big-endian (0x00 0x00) or little-endian
// (0x00 0x01). The two option bytes carry nothing for plain CDR and are not looked at.
Reader Open(const std::uint8_t* data, std::size_t size) {
  if (size < 4) throw std::runtime_error("message without an encapsulation header");
  if (data[0] != 0x00 || data[1] > 0x01) {
    char text[80];
    std::snprintf(text, sizeof(text), "encapsulation 0x%02x 0x%02x is not plain CDR (0x00 0x00 or 0x00 0x01)", data[0],
                  data[1]);
    throw std::runtime_error(text);
  }
  constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  const bool little = data[1] == 0x01;
  return Reader(data + 4, size - 4, little != kHostLittle);
}

void ReadHeader(Reader& r, RequestHeader& header) {
  r.Primitive(&header.guid, 8);
  r.Primitive(&header.sequence, 8);
}

}  // namespace

MessageType DescribeMembers(const Members* members) {
  std::string ns = members->message_namespace_;  // "pkg::msg"
  return MessageType{members, ns + "::dds_::" + members->message_name_ + "_"};
}

std::string InterfaceName(const Members* members) {
  std::string ns = members->message_namespace_;
  for (std::size_t at; (at = ns.find("::")) != std::string::npos;) ns.replace(at, 2, "/");
  return ns + "/" + members->message_name_;
}

void Serialize(const Members* members, const void* message, std::vector<std::uint8_t>& out,
               const RequestHeader* header) {
  const std::uint8_t encapsulation[4] = {0x00, 0x01, 0x00, 0x00};  // CDR, little-endian
  out.assign(encapsulation, encapsulation + 4);
  out.reserve(std::max<std::size_t>(out.capacity(), 128));
  Writer w(out);  // alignment counts from after the encapsulation header
  if (header != nullptr) {
    w.Primitive(&header->guid, 8);
    w.Primitive(&header->sequence, 8);
  }
  Write(w, members, message);
}

void Deserialize(const Members* members, const std::uint8_t* data, std::size_t size, void* message,
                 RequestHeader* header) {
  Reader r = Open(data, size);
  if (header != nullptr) ReadHeader(r, *header);
  Read(r, members, message);
}

RequestHeader DeserializeRequestHeader(const std::uint8_t* data, std::size_t size) {
  Reader r = Open(data, size);
  RequestHeader header;
  ReadHeader(r, header);
  return header;
}

DynamicMessage::DynamicMessage(const Members* members)
    : members_(members), storage_(members->size_of_ / sizeof(std::max_align_t) + 1) {
  members_->init_function(storage_.data(), rosidl_runtime_cpp::MessageInitialization::ALL);
}

DynamicMessage::~DynamicMessage() { members_->fini_function(storage_.data()); }

}  // namespace ros2_lite
