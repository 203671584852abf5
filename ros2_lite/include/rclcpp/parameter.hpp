#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <rcl_interfaces/msg/parameter_descriptor.hpp>

#include "rclcpp/exceptions.hpp"

namespace rclcpp {

enum ParameterType : std::uint8_t {
  PARAMETER_NOT_SET = 0,
  PARAMETER_BOOL,
  PARAMETER_INTEGER,
  PARAMETER_DOUBLE,
  PARAMETER_STRING,
  PARAMETER_BYTE_ARRAY,
  PARAMETER_BOOL_ARRAY,
  PARAMETER_INTEGER_ARRAY,
  PARAMETER_DOUBLE_ARRAY,
  PARAMETER_STRING_ARRAY,
};

std::string to_string(ParameterType type);

class ParameterTypeException : public std::runtime_error {
 public:
  ParameterTypeException(ParameterType expected, ParameterType actual)
      : std::runtime_error("expected [" + to_string(expected) + "] got [" + to_string(actual) + "]") {}
};

class ParameterValue {
 public:
  ParameterValue() = default;
  explicit ParameterValue(bool v) : value_(v) {}
  explicit ParameterValue(int v) : value_(static_cast<std::int64_t>(v)) {}
  explicit ParameterValue(long v) : value_(static_cast<std::int64_t>(v)) {}
  explicit ParameterValue(long long v) : value_(static_cast<std::int64_t>(v)) {}
  explicit ParameterValue(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
  explicit ParameterValue(float v) : value_(static_cast<double>(v)) {}
  explicit ParameterValue(double v) : value_(v) {}
  explicit ParameterValue(const std::string& v) : value_(v) {}
  explicit ParameterValue(const char* v) : value_(std::string(v)) {}
  explicit ParameterValue(const std::vector<bool>& v) : value_(v) {}
  explicit ParameterValue(const std::vector<std::int64_t>& v) : value_(v) {}
  explicit ParameterValue(const std::vector<int>& v) : value_(std::vector<std::int64_t>(v.begin(), v.end())) {}
  explicit ParameterValue(const std::vector<double>& v) : value_(v) {}
  explicit ParameterValue(const std::vector<std::string>& v) : value_(v) {}

  ParameterType get_type() const { return static_cast<ParameterType>(kTypes[value_.index()]); }

  // The types rclcpp returns: bool, int64_t for any other integer type, double for any
  // floating type, references to the stored string and arrays. A value of another type throws
  // ParameterTypeException.
  template <typename T>
  decltype(auto) get() const {
    if constexpr (std::is_same_v<T, bool>) return static_cast<bool>(std::get<bool>(Checked(PARAMETER_BOOL)));
    else if constexpr (std::is_integral_v<T>)
      return static_cast<std::int64_t>(std::get<std::int64_t>(Checked(PARAMETER_INTEGER)));
    else if constexpr (std::is_floating_point_v<T>)
      return static_cast<double>(std::get<double>(Checked(PARAMETER_DOUBLE)));
    else if constexpr (std::is_convertible_v<T, std::string>)
      return static_cast<const std::string&>(std::get<std::string>(Checked(PARAMETER_STRING)));
    else if constexpr (std::is_convertible_v<T, const std::vector<bool>&>)
      return static_cast<const std::vector<bool>&>(std::get<std::vector<bool>>(Checked(PARAMETER_BOOL_ARRAY)));
    else if constexpr (std::is_convertible_v<T, const std::vector<int>&> ||
                       std::is_convertible_v<T, const std::vector<std::int64_t>&>)
      return static_cast<const std::vector<std::int64_t>&>(
          std::get<std::vector<std::int64_t>>(Checked(PARAMETER_INTEGER_ARRAY)));
    else if constexpr (std::is_convertible_v<T, const std::vector<float>&> ||
                       std::is_convertible_v<T, const std::vector<double>&>)
      return static_cast<const std::vector<double>&>(std::get<std::vector<double>>(Checked(PARAMETER_DOUBLE_ARRAY)));
    else if constexpr (std::is_convertible_v<T, const std::vector<std::string>&>)
      return static_cast<const std::vector<std::string>&>(
          std::get<std::vector<std::string>>(Checked(PARAMETER_STRING_ARRAY)));
    else static_assert(sizeof(T) == 0, "unsupported parameter type");
  }

  std::string to_string() const;

 private:
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<bool>,
                               std::vector<std::int64_t>, std::vector<double>, std::vector<std::string>>;
  static constexpr std::uint8_t kTypes[] = {PARAMETER_NOT_SET,       PARAMETER_BOOL,         PARAMETER_INTEGER,
                                            PARAMETER_DOUBLE,        PARAMETER_STRING,       PARAMETER_BOOL_ARRAY,
                                            PARAMETER_INTEGER_ARRAY, PARAMETER_DOUBLE_ARRAY, PARAMETER_STRING_ARRAY};
  const Variant& Checked(ParameterType wanted) const {
    if (get_type() != wanted) throw ParameterTypeException(wanted, get_type());
    return value_;
  }
  Variant value_;
};

class Parameter {
 public:
  Parameter() = default;
  Parameter(std::string name, ParameterValue value) : name_(std::move(name)), value_(std::move(value)) {}
  const std::string& get_name() const { return name_; }
  ParameterType get_type() const { return value_.get_type(); }
  std::string get_type_name() const { return rclcpp::to_string(get_type()); }
  const ParameterValue& get_parameter_value() const { return value_; }
  template <typename T>
  decltype(auto) get_value() const {
    return value_.get<T>();
  }
  bool as_bool() const { return get_value<bool>(); }
  std::int64_t as_int() const { return get_value<std::int64_t>(); }
  double as_double() const { return get_value<double>(); }
  const std::string as_string() const { return get_value<std::string>(); }
  std::vector<double> as_double_array() const { return get_value<std::vector<double>>(); }
  std::vector<std::int64_t> as_integer_array() const { return get_value<std::vector<std::int64_t>>(); }
  std::vector<std::string> as_string_array() const { return get_value<std::vector<std::string>>(); }
  std::vector<bool> as_bool_array() const { return get_value<std::vector<bool>>(); }
  std::string value_to_string() const { return value_.to_string(); }

 private:
  std::string name_;
  ParameterValue value_;
};

// As in rclcpp: the message type itself.
using ParameterDescriptor = rcl_interfaces::msg::ParameterDescriptor;

}  // namespace rclcpp
