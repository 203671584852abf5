#include "ros2_lite/yaml_message.hpp"

#include <yaml-cpp/yaml.h>
#include <rosidl_typesupport_introspection_cpp/field_types.hpp>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace ros2_lite {
namespace {

namespace ft = rosidl_typesupport_introspection_cpp;
using Member = rosidl_typesupport_introspection_cpp::MessageMember;

const Members* Nested(const Member& m) { return static_cast<const Members*>(m.members_->data); }

template <typename T>
T Integer(const YAML::Node& node, const std::string& path) {
  const std::string& text = node.Scalar();
  char* end = nullptr;
  errno = 0;
  if (std::is_signed_v<T>) {
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end || errno || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
      throw std::runtime_error(path + ": \"" + text + "\" is not a value of this integer field");
    return static_cast<T>(v);
  }
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || text[0] == '-' || *end || errno ||
      v > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
    throw std::runtime_error(path + ": \"" + text + "\" is not a value of this unsigned field");
  return static_cast<T>(v);
}

double Real(const YAML::Node& node, const std::string& path) {
  const std::string& text = node.Scalar();
  if (text == ".nan" || text == "nan" || text == "NaN") return std::nan("");
  if (text == ".inf" || text == "inf") return INFINITY;
  if (text == "-.inf" || text == "-inf") return -INFINITY;  // NOLINT(bugprone-narrowing-conversions): float to double
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end) throw std::runtime_error(path + ": \"" + text + "\" is not a number");
  return v;
}

void Fill(const Members* members, const YAML::Node& node, void* message, const std::string& path);

void Element(const Member& m, const YAML::Node& node, void* at, const std::string& path) {
  if (m.type_id_ == ft::ROS_TYPE_MESSAGE) {
    Fill(Nested(m), node, at, path);
    return;
  }
  if (!node.IsScalar()) throw std::runtime_error(path + ": expected a single value");
  switch (m.type_id_) {
    case ft::ROS_TYPE_BOOLEAN: {
      const std::string& t = node.Scalar();
      if (t == "true" || t == "True") *static_cast<bool*>(at) = true;
      else if (t == "false" || t == "False") *static_cast<bool*>(at) = false;
      else throw std::runtime_error(path + ": \"" + t + "\" is not true or false");
      break;
    }
    case ft::ROS_TYPE_STRING: *static_cast<std::string*>(at) = node.Scalar(); break;
    case ft::ROS_TYPE_FLOAT: *static_cast<float*>(at) = static_cast<float>(Real(node, path)); break;
    case ft::ROS_TYPE_DOUBLE: *static_cast<double*>(at) = Real(node, path); break;
    case ft::ROS_TYPE_INT8: *static_cast<std::int8_t*>(at) = Integer<std::int8_t>(node, path); break;
    case ft::ROS_TYPE_UINT8:
    case ft::ROS_TYPE_OCTET:
    case ft::ROS_TYPE_CHAR: *static_cast<std::uint8_t*>(at) = Integer<std::uint8_t>(node, path); break;
    case ft::ROS_TYPE_INT16: *static_cast<std::int16_t*>(at) = Integer<std::int16_t>(node, path); break;
    case ft::ROS_TYPE_UINT16: *static_cast<std::uint16_t*>(at) = Integer<std::uint16_t>(node, path); break;
    case ft::ROS_TYPE_INT32: *static_cast<std::int32_t*>(at) = Integer<std::int32_t>(node, path); break;
    case ft::ROS_TYPE_UINT32: *static_cast<std::uint32_t*>(at) = Integer<std::uint32_t>(node, path); break;
    case ft::ROS_TYPE_INT64: *static_cast<std::int64_t*>(at) = Integer<std::int64_t>(node, path); break;
    case ft::ROS_TYPE_UINT64: *static_cast<std::uint64_t*>(at) = Integer<std::uint64_t>(node, path); break;
    default: throw std::runtime_error(path + ": this field type is not supported");
  }
}

void Fill(const Members* members, const YAML::Node& node, void* message, const std::string& path) {
  if (!node || node.IsNull()) return;
  if (!node.IsMap())
    throw std::runtime_error((path.empty() ? std::string("message") : path) + ": expected a map of fields");
  auto* base = static_cast<std::uint8_t*>(message);
  for (const auto& entry : node) {
    const std::string key = entry.first.Scalar();
    const std::string where = path.empty() ? key : path + "." + key;
    const Member* member = nullptr;
    for (std::uint32_t i = 0; i < members->member_count_; ++i)
      if (key == members->members_[i].name_) member = &members->members_[i];
    if (member == nullptr) throw std::runtime_error("unknown field '" + where + "' in " + InterfaceName(members));
    void* field = base + member->offset_;
    if (!member->is_array_) {
      Element(*member, entry.second, field, where);
      continue;
    }
    if (!entry.second.IsSequence()) throw std::runtime_error(where + ": expected a list");
    const std::size_t n = entry.second.size();
    if (member->array_size_ != 0 && !member->is_upper_bound_ && n != member->array_size_)
      throw std::runtime_error(where + ": expected " + std::to_string(member->array_size_) + " values, got " +
                               std::to_string(n));
    if (member->is_upper_bound_ && n > member->array_size_) throw std::runtime_error(where + ": too many values");
    if (member->array_size_ == 0 || member->is_upper_bound_) member->resize_function(field, n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::string item = where + "[" + std::to_string(k) + "]";
      if (member->type_id_ == ft::ROS_TYPE_BOOLEAN) {
        bool value = false;
        Element(*member, entry.second[k], &value, item);
        member->assign_function(field, k, &value);
      } else {
        Element(*member, entry.second[k], member->get_function(field, k), item);
      }
    }
  }
}

std::string Scalar(const Member& m, const void* at) {
  char text[64];
  switch (m.type_id_) {
    case ft::ROS_TYPE_BOOLEAN: return *static_cast<const bool*>(at) ? "true" : "false";
    case ft::ROS_TYPE_STRING: {
      // Quoted as `ros2 topic echo` quotes them, so that the text reads back as the same
      // string: single quotes with a quote inside doubled ('it''s'), double quotes with
      // escapes when a line break or control character cannot stand in single quotes.
      YAML::Emitter quoted;
      quoted << YAML::SingleQuoted << *static_cast<const std::string*>(at);
      return std::string(quoted.c_str(), quoted.size());
    }
    case ft::ROS_TYPE_FLOAT:
    case ft::ROS_TYPE_DOUBLE: {
      const double v =
          m.type_id_ == ft::ROS_TYPE_FLOAT ? *static_cast<const float*>(at) : *static_cast<const double*>(at);
      if (std::isnan(v)) return ".nan";
      if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
      std::snprintf(text, sizeof(text), "%.17g", v);
      std::string s = text;
      if (s.find_first_of(".e") == std::string::npos) s += ".0";
      return s;
    }
    case ft::ROS_TYPE_INT8: return std::to_string(*static_cast<const std::int8_t*>(at));
    case ft::ROS_TYPE_UINT8:
    case ft::ROS_TYPE_OCTET:
    case ft::ROS_TYPE_CHAR: return std::to_string(*static_cast<const std::uint8_t*>(at));
    case ft::ROS_TYPE_INT16: return std::to_string(*static_cast<const std::int16_t*>(at));
    case ft::ROS_TYPE_UINT16: return std::to_string(*static_cast<const std::uint16_t*>(at));
    case ft::ROS_TYPE_INT32: return std::to_string(*static_cast<const std::int32_t*>(at));
    case ft::ROS_TYPE_UINT32: return std::to_string(*static_cast<const std::uint32_t*>(at));
    case ft::ROS_TYPE_INT64: return std::to_string(*static_cast<const std::int64_t*>(at));
    case ft::ROS_TYPE_UINT64: return std::to_string(*static_cast<const std::uint64_t*>(at));
    default: return "?";
  }
}

void Print(const Members* members, const void* message, const std::string& indent, std::string& out) {
  const auto* base = static_cast<const std::uint8_t*>(message);
  for (std::uint32_t i = 0; i < members->member_count_; ++i) {
    const Member& m = members->members_[i];
    const void* field = base + m.offset_;
    out += indent + m.name_ + ":";
    if (!m.is_array_) {
      if (m.type_id_ == ft::ROS_TYPE_MESSAGE) {
        out += "\n";
        Print(Nested(m), field, indent + "  ", out);
      } else {
        out += " " + Scalar(m, field) + "\n";
      }
      continue;
    }
    const std::size_t n = m.size_function(field);
    if (n == 0) {
      out += " []\n";
      continue;
    }
    out += "\n";
    for (std::size_t k = 0; k < n; ++k) {
      if (m.type_id_ == ft::ROS_TYPE_MESSAGE) {
        std::string nested;
        Print(Nested(m), m.get_const_function(field, k), indent + "  ", nested);
        nested.replace(0, indent.size() + 2, indent + "- ");
        out += nested;
      } else if (m.type_id_ == ft::ROS_TYPE_BOOLEAN) {
        bool value = false;
        m.fetch_function(field, k, &value);
        out += indent + "- " + (value ? "true" : "false") + "\n";
      } else {
        out += indent + "- " + Scalar(m, m.get_const_function(field, k)) + "\n";
      }
    }
  }
}

}  // namespace

void FromYaml(const Members* members, const std::string& text, void* message) {
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw std::runtime_error("malformed YAML \"" + text + "\": " + e.msg);
  }
  try {
    Fill(members, node, message, "");
  } catch (const YAML::Exception& e) {
    throw std::runtime_error("malformed YAML \"" + text + "\": " + e.msg);
  }
}

std::string ToYaml(const Members* members, const void* message) {
  std::string out;
  Print(members, message, "", out);
  return out;
}

}  // namespace ros2_lite
