// What the deserializer reads from peers: CDR of either byte order for every kind of field,
// booleans decided as ROS 2's Cyclone middleware decides them, and the encapsulations it
// refuses. Samples are built by hand here, byte by byte, not by our own serializer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <corvane_protocol/msg/exception_handle.hpp>
#include <corvane_protocol/srv/robot_base_param_get.hpp>
#include <geometry_msgs/msg/twist.hpp>
#include <geometry_msgs/msg/vector3.hpp>
#include <nav_msgs/msg/odometry.hpp>
#include <rosidl_typesupport_introspection_cpp/field_types.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include "ros2_lite/registry.hpp"
#include "ros2_lite/typesupport.hpp"

namespace {

namespace ft = rosidl_typesupport_introspection_cpp;
using Member = rosidl_typesupport_introspection_cpp::MessageMember;
using Bytes = std::vector<std::uint8_t>;

// A CDR sample written by hand in either byte order: the encapsulation header, then each
// value aligned to its size counted from the end of the header.
class HandCdr {
 public:
  explicit HandCdr(bool big) : big_(big), bytes_{0x00, static_cast<std::uint8_t>(big ? 0x00 : 0x01), 0x00, 0x00} {}
  HandCdr& U8(std::uint8_t v) { return Number(v, 1); }
  HandCdr& U16(std::uint16_t v) { return Number(v, 2); }
  HandCdr& U32(std::uint32_t v) { return Number(v, 4); }
  HandCdr& I32(std::int32_t v) { return Number(static_cast<std::uint32_t>(v), 4); }
  HandCdr& U64(std::uint64_t v) { return Number(v, 8); }
  HandCdr& I64(std::int64_t v) { return Number(static_cast<std::uint64_t>(v), 8); }
  HandCdr& F64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return Number(bits, 8);
  }
  HandCdr& Str(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size() + 1));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  HandCdr& Number(std::uint64_t v, std::size_t n) {
    while ((bytes_.size() - 4) % n) bytes_.push_back(0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t shift = 8 * (big_ ? n - 1 - i : i);
      bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return *this;
  }
  bool big_;
  Bytes bytes_;
};

template <typename M>
M Decode(const Bytes& cdr, ros2_lite::RequestHeader* header = nullptr) {
  M m;
  ros2_lite::Deserialize(ros2_lite::MessageTypeOf<M>().members, cdr.data(), cdr.size(), &m, header);
  return m;
}

template <typename M>
Bytes Encode(const M& m, const ros2_lite::RequestHeader* header = nullptr) {
  Bytes out;
  ros2_lite::Serialize(ros2_lite::MessageTypeOf<M>().members, &m, out, header);
  return out;
}

// Each sample in both orders reads back as the same message, and the little-endian one is
// byte for byte what we send ourselves (what we send is unchanged).
TEST(ByteOrder, NestedFloat64) {
  geometry_msgs::msg::Twist want;
  want.linear.x = 1.5, want.linear.y = -2.25, want.linear.z = 1e-300;
  want.angular.x = -0.0, want.angular.y = 6.02e23, want.angular.z = -3.75;
  for (bool big : {false, true}) {
    HandCdr cdr(big);
    cdr.F64(1.5).F64(-2.25).F64(1e-300).F64(-0.0).F64(6.02e23).F64(-3.75);
    EXPECT_EQ(Decode<geometry_msgs::msg::Twist>(cdr.bytes()), want) << "big-endian " << big;
    if (!big) {
      EXPECT_EQ(cdr.bytes(), Encode(want));
    }
  }
}

TEST(ByteOrder, StringsAndIntegersAfterThem) {
  corvane_protocol::msg::ExceptionHandle want;
  want.header.stamp.sec = -7;
  want.header.stamp.nanosec = 123456789;
  want.header.frame_id = "base_link";  // 10 bytes with its NUL: the next integer is realigned
  want.error_code = 100200002;
  want.error_msg = "over current";
  for (bool big : {false, true}) {
    HandCdr cdr(big);
    cdr.I32(-7).U32(123456789).Str("base_link").I32(100200002).Str("over current");
    EXPECT_EQ(Decode<corvane_protocol::msg::ExceptionHandle>(cdr.bytes()), want) << "big-endian " << big;
    if (!big) {
      EXPECT_EQ(cdr.bytes(), Encode(want));
    }
  }
}

TEST(ByteOrder, FixedArraysDeepInside) {
  nav_msgs::msg::Odometry want;
  want.header.stamp.sec = 1700000000;
  want.header.frame_id = "odom";
  want.child_frame_id = "base_link";
  want.pose.pose.position.x = 12.5;
  want.pose.pose.orientation.w = 1.0;
  want.twist.twist.angular.z = -0.75;
  for (int i = 0; i < 36; ++i) want.pose.covariance[i] = i * 0.5, want.twist.covariance[i] = -i;
  for (bool big : {false, true}) {
    HandCdr cdr(big);
    cdr.I32(1700000000).U32(0).Str("odom").Str("base_link");
    cdr.F64(12.5).F64(0).F64(0);        // position
    cdr.F64(0).F64(0).F64(0).F64(1.0);  // orientation x y z w
    for (int i = 0; i < 36; ++i) cdr.F64(i * 0.5);
    cdr.F64(0).F64(0).F64(0).F64(0).F64(0).F64(-0.75);  // linear, angular
    for (int i = 0; i < 36; ++i) cdr.F64(-i);
    EXPECT_EQ(Decode<nav_msgs::msg::Odometry>(cdr.bytes()), want) << "big-endian " << big;
    if (!big) {
      EXPECT_EQ(cdr.bytes(), Encode(want));
    }
  }
}

// The request header is two numbers in the sample's order; the reply carries them back as the
// same numbers, little-endian.
TEST(ByteOrder, ServiceRequestAndReply) {
  const std::uint64_t guid = 0x0102030405060708ull;
  const std::int64_t sequence = -2;
  for (bool big : {false, true}) {
    HandCdr request(big);
    request.U64(guid).I64(sequence).U8(1);
    ros2_lite::RequestHeader header;
    const auto decoded = Decode<std_srvs::srv::SetBool::Request>(request.bytes(), &header);
    EXPECT_TRUE(decoded.data);
    EXPECT_EQ(header.guid, guid);
    EXPECT_EQ(header.sequence, sequence);
    EXPECT_EQ(ros2_lite::DeserializeRequestHeader(request.bytes().data(), request.bytes().size()).guid, guid);

    HandCdr reply(big);
    reply.U64(guid).I64(sequence).U32(5).U32(6).U32(0xfffffff7).U8(1);
    corvane_protocol::srv::RobotBaseParamGet::Response want;
    want.kp = 5, want.ki = 6, want.kd = 0xfffffff7, want.success = true;
    EXPECT_EQ(Decode<corvane_protocol::srv::RobotBaseParamGet::Response>(reply.bytes(), &header), want);
    EXPECT_EQ(header.sequence, sequence);
    if (!big) {
      EXPECT_EQ(reply.bytes(), Encode(want, &header));
    }
  }
}

// No generated type here has a sequence, but the tool reads installed packages' types that
// do: a type with sequences of numbers, strings, booleans and messages, and a bounded one,
// described by hand as rosidl describes one.
struct WithSequences {
  std::vector<double> values;
  std::vector<std::string> names;
  std::vector<bool> flags;
  std::vector<geometry_msgs::msg::Vector3> points;
  std::vector<std::uint16_t> bounded;  // at most 2
};

template <typename T>
Member SequenceOf(const char* name, std::uint8_t type, std::uint32_t offset, std::size_t bound = 0) {
  Member m{};
  m.name_ = name;
  m.type_id_ = type;
  m.is_array_ = true;
  m.array_size_ = bound;
  m.is_upper_bound_ = bound != 0;
  m.offset_ = offset;
  m.size_function = [](const void* v) { return static_cast<const std::vector<T>*>(v)->size(); };
  m.resize_function = [](void* v, std::size_t n) { static_cast<std::vector<T>*>(v)->resize(n); };
  m.fetch_function = [](const void* v, std::size_t i, void* out) {
    *static_cast<T*>(out) = (*static_cast<const std::vector<T>*>(v))[i];
  };
  m.assign_function = [](void* v, std::size_t i, const void* in) {
    (*static_cast<std::vector<T>*>(v))[i] = *static_cast<const T*>(in);
  };
  if constexpr (!std::is_same_v<T, bool>) {
    m.get_const_function = [](const void* v, std::size_t i) -> const void* {
      return &(*static_cast<const std::vector<T>*>(v))[i];
    };
    m.get_function = [](void* v, std::size_t i) -> void* { return &(*static_cast<std::vector<T>*>(v))[i]; };
  }
  return m;
}

// offsetof is not for a struct of std::vector; the distance in a live object is the same.
template <auto field>
std::uint32_t OffsetOf() {
  static const WithSequences sample;
  return static_cast<std::uint32_t>(reinterpret_cast<const char*>(&(sample.*field)) -
                                    reinterpret_cast<const char*>(&sample));
}

const ros2_lite::Members* WithSequencesMembers() {
  static const Member members[] = {
      SequenceOf<double>("values", ft::ROS_TYPE_DOUBLE, OffsetOf<&WithSequences::values>()),
      SequenceOf<std::string>("names", ft::ROS_TYPE_STRING, OffsetOf<&WithSequences::names>()),
      SequenceOf<bool>("flags", ft::ROS_TYPE_BOOLEAN, OffsetOf<&WithSequences::flags>()),
      [] {
        auto m =
            SequenceOf<geometry_msgs::msg::Vector3>("points", ft::ROS_TYPE_MESSAGE, OffsetOf<&WithSequences::points>());
        m.members_ =
            rosidl_typesupport_introspection_cpp::get_message_type_support_handle<geometry_msgs::msg::Vector3>();
        return m;
      }(),
      SequenceOf<std::uint16_t>("bounded", ft::ROS_TYPE_UINT16, OffsetOf<&WithSequences::bounded>(), 2),
  };
  static const ros2_lite::Members type{"test_msgs::msg", "WithSequences", 5,      sizeof(WithSequences),
                                       members,          nullptr,         nullptr};
  return &type;
}

HandCdr SequencesSample(bool big, std::uint32_t bounded_count, const Bytes& flags) {
  HandCdr cdr(big);
  cdr.U32(3).F64(0.5).F64(-1.0).F64(2e10);
  cdr.U32(2).Str("left").Str("");
  cdr.U32(static_cast<std::uint32_t>(flags.size()));
  for (std::uint8_t b : flags) cdr.U8(b);
  cdr.U32(2).F64(1).F64(2).F64(3).F64(-4).F64(-5).F64(-6);
  cdr.U32(bounded_count);
  for (std::uint32_t i = 0; i < bounded_count; ++i) cdr.U16(static_cast<std::uint16_t>(0xa0b0 + i));
  return cdr;
}

TEST(ByteOrder, Sequences) {
  for (bool big : {false, true}) {
    const Bytes cdr = SequencesSample(big, 2, {0, 1, 2, 0xff}).bytes();  // any non-zero is true
    WithSequences got;
    ros2_lite::Deserialize(WithSequencesMembers(), cdr.data(), cdr.size(), &got);
    EXPECT_EQ(got.values, (std::vector<double>{0.5, -1.0, 2e10}));
    EXPECT_EQ(got.names, (std::vector<std::string>{"left", ""}));
    EXPECT_EQ(got.flags, (std::vector<bool>{false, true, true, true}));
    ASSERT_EQ(got.points.size(), 2u);
    EXPECT_EQ(got.points[1].x, -4);
    EXPECT_EQ(got.points[1].z, -6);
    EXPECT_EQ(got.bounded, (std::vector<std::uint16_t>{0xa0b0, 0xa0b1}));
    if (!big) {  // what we send back is the same sample with its booleans as 0 and 1
      Bytes ours;
      ros2_lite::Serialize(WithSequencesMembers(), &got, ours);
      EXPECT_EQ(ours, SequencesSample(false, 2, {0, 1, 1, 1}).bytes());
    }
    const Bytes over = SequencesSample(big, 3, {1}).bytes();
    EXPECT_THROW(ros2_lite::Deserialize(WithSequencesMembers(), over.data(), over.size(), &got), std::runtime_error)
        << "a bounded sequence over its bound, big-endian " << big;
  }
}

// Malformed samples of either order are refused with a reason, never read past their end.
TEST(ByteOrder, MalformedSamplesAreRefused) {
  struct Case {
    Bytes cdr;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x01}, "without an encapsulation header"},
      {{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "encapsulation 0x00 0x02 is not plain CDR"},  // PL_CDR_BE
      {{0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "encapsulation 0x00 0x03"},                   // PL_CDR_LE
      {{0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "encapsulation 0x00 0x07"},                   // CDR2_LE
      {{0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "encapsulation 0x01 0x01"},
      // frame_id's length, big-endian, far past the end
      {HandCdr(true).I32(1).U32(2).U32(0x7fffff00).bytes(), "beyond the end of the message"},
      // read in the wrong order this length would be 4, and fail for another reason
      {HandCdr(true).I32(1).U32(2).U32(0x04000000).bytes(), "beyond the end of the message"},
      {HandCdr(true).I32(1).U32(2).Str("odom").I32(5).bytes(), "shorter than its type needs"},
      // error_msg counts 3 bytes, "abc", and its NUL is missing: last field, so nothing after it
      // would notice
      {HandCdr(false).I32(1).U32(2).Str("odom").I32(5).U32(3).U8('a').U8('b').U8('c').bytes(),
       "not terminated by a NUL"},
      {HandCdr(true).I32(1).U32(2).U32(2).U8('o').U8('d').I32(5).Str("").bytes(), "not terminated by a NUL"},
  };
  for (const auto& c : cases) {
    corvane_protocol::msg::ExceptionHandle m;
    try {
      ros2_lite::Deserialize(ros2_lite::MessageTypeOf<corvane_protocol::msg::ExceptionHandle>().members, c.cdr.data(),
                             c.cdr.size(), &m);
      ADD_FAILURE() << "accepted a sample that should fail with " << c.reason;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

// A string of length 0 (no NUL at all) is read as empty, as rmw_cyclonedds reads it.
TEST(ByteOrder, ZeroLengthStringReadsAsEmpty) {
  for (bool big : {false, true}) {
    const Bytes cdr = HandCdr(big).I32(1).U32(2).U32(0).I32(5).U32(0).bytes();
    corvane_protocol::msg::ExceptionHandle m;
    m.error_msg = "stale";
    ros2_lite::Deserialize(ros2_lite::MessageTypeOf<corvane_protocol::msg::ExceptionHandle>().members, cdr.data(),
                           cdr.size(), &m);
    EXPECT_EQ(m.header.frame_id, "");
    EXPECT_EQ(m.error_code, 5);
    EXPECT_EQ(m.error_msg, "") << "big-endian " << big;
  }
}

// Every boolean field a peer can send in any type we know (messages, requests, replies),
// found through the types' introspection: the byte is decided as rmw_cyclonedds decides it
// (0 is false, anything else true), and no other field moves.
struct BoolField {
  std::string path;
  std::vector<const Member*> chain;  // nested message fields, then the boolean
};

void FindBools(const ros2_lite::Members* members, const std::string& prefix, const std::vector<const Member*>& chain,
               std::vector<BoolField>& out) {
  for (std::uint32_t i = 0; i < members->member_count_; ++i) {
    const Member& m = members->members_[i];
    auto here = chain;
    here.push_back(&m);
    if (m.type_id_ == ft::ROS_TYPE_BOOLEAN && !m.is_array_) out.push_back({prefix + m.name_, here});
    if (m.type_id_ == ft::ROS_TYPE_MESSAGE && !m.is_array_)
      FindBools(static_cast<const ros2_lite::Members*>(m.members_->data), prefix + m.name_ + ".", here, out);
  }
}

bool* FieldOf(void* message, const BoolField& field) {
  auto* p = static_cast<std::uint8_t*>(message);
  for (const Member* m : field.chain) p += m->offset_;
  return reinterpret_cast<bool*>(p);
}

TEST(Booleans, EveryFieldReadsZeroAsFalseAndAnyOtherByteAsTrue) {
  struct Type {
    std::string name;
    const ros2_lite::Members* members;
    bool with_header;
  };
  std::vector<Type> types;
  for (const auto& e : ros2_lite::MessageTypes()) types.push_back({e.name, e.members(), false});
  for (const auto& e : ros2_lite::ServiceTypes()) {
    types.push_back({e.name + " request", e.request(), true});
    types.push_back({e.name + " response", e.response(), true});
  }
  std::vector<std::string> seen;
  const ros2_lite::RequestHeader header{0x1122334455667788ull, 42};
  for (const auto& type : types) {
    std::vector<BoolField> fields;
    FindBools(type.members, "", {}, fields);
    for (const auto& field : fields) {
      seen.push_back(type.name + " " + field.path);
      const auto* h = type.with_header ? &header : nullptr;
      ros2_lite::DynamicMessage message(type.members);
      Bytes as_false, as_true;
      *FieldOf(message.data(), field) = false;
      ros2_lite::Serialize(type.members, message.data(), as_false, h);
      *FieldOf(message.data(), field) = true;
      ros2_lite::Serialize(type.members, message.data(), as_true, h);
      std::vector<std::size_t> differ;
      for (std::size_t i = 0; i < as_false.size(); ++i)
        if (as_false[i] != as_true[i]) differ.push_back(i);
      ASSERT_EQ(differ.size(), 1u) << seen.back();
      const std::size_t at = differ[0];
      ASSERT_EQ(as_true[at], 1) << seen.back();  // what we send is 0 or 1

      for (std::uint8_t byte : {0x00, 0x01, 0x02, 0xff}) {
        Bytes cdr = as_false;
        cdr[at] = byte;
        ros2_lite::DynamicMessage decoded(type.members);
        ros2_lite::RequestHeader got;
        ros2_lite::Deserialize(type.members, cdr.data(), cdr.size(), decoded.data(), h ? &got : nullptr);
        EXPECT_EQ(*FieldOf(decoded.data(), field), byte != 0) << seen.back() << " byte " << int(byte);
        Bytes again;
        ros2_lite::Serialize(type.members, decoded.data(), again, h);
        EXPECT_EQ(again, byte != 0 ? as_true : as_false) << seen.back() << " byte " << int(byte);
      }
    }
  }
  // The walk is not empty: SetBool's fields, where garbage once read as "request: true", are in it.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "std_srvs/srv/SetBool request data"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "std_srvs/srv/SetBool response success"), seen.end());
}

}  // namespace
