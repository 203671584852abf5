// The rclcpp exceptions the layer throws, with rclcpp's (Humble) base classes and messages,
// so that a program catches and prints the same thing with either.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace rclcpp {
namespace exceptions {

// A node name, namespace, topic or service name that ROS 2 refuses. what() is rclcpp's
// three lines: the reason, the name in quotes, and a caret under the offending character.
class NameValidationError : public std::invalid_argument {
 public:
  NameValidationError(const char* name_type_, const char* name_, const char* error_msg_, std::size_t invalid_index_)
      : std::invalid_argument(format_error(name_type_, name_, error_msg_, invalid_index_)),
        name_type(name_type_),
        name(name_),
        error_msg(error_msg_),
        invalid_index(invalid_index_) {}

  static std::string format_error(const char* name_type, const char* name, const char* error_msg,
                                  std::size_t invalid_index) {
    return std::string("Invalid ") + name_type + ": " + error_msg + ":\n  '" + name + "'\n   " +
           std::string(invalid_index, ' ') + "^\n";
  }

  const std::string name_type;
  const std::string name;
  const std::string error_msg;
  const std::size_t invalid_index;
};

class InvalidNodeNameError : public NameValidationError {
 public:
  InvalidNodeNameError(const char* node_name, const char* error_msg, std::size_t invalid_index)
      : NameValidationError("node name", node_name, error_msg, invalid_index) {}
};

class InvalidNamespaceError : public NameValidationError {
 public:
  InvalidNamespaceError(const char* namespace_, const char* error_msg, std::size_t invalid_index)
      : NameValidationError("namespace", namespace_, error_msg, invalid_index) {}
};

class InvalidTopicNameError : public NameValidationError {
 public:
  InvalidTopicNameError(const char* namespace_, const char* error_msg, std::size_t invalid_index)
      : NameValidationError("topic name", namespace_, error_msg, invalid_index) {}
};

class InvalidServiceNameError : public NameValidationError {
 public:
  InvalidServiceNameError(const char* namespace_, const char* error_msg, std::size_t invalid_index)
      : NameValidationError("service name", namespace_, error_msg, invalid_index) {}
};

// An rcl call that failed for another reason; what() is "<prefix>: <rcl's message>".
class RCLError : public std::runtime_error {
 public:
  RCLError(const std::string& message, const std::string& prefix)
      : std::runtime_error(prefix.empty() ? message : prefix + ": " + message) {}
};

// ROS arguments after --ros-args that rcl does not know.
class UnknownROSArgsError : public std::runtime_error {
 public:
  explicit UnknownROSArgsError(std::vector<std::string>&& unknown_ros_args_in)
      : std::runtime_error("found unknown ROS arguments: '" + Join(unknown_ros_args_in) + "'"),
        unknown_ros_args(unknown_ros_args_in) {}
  const std::vector<std::string> unknown_ros_args;

 private:
  static std::string Join(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : "', '") + a;
    return out;
  }
};

class InvalidParametersException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InvalidParameterValueException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A parameter value of another type than the declared one.
class InvalidParameterTypeException : public std::runtime_error {
 public:
  InvalidParameterTypeException(const std::string& name, const std::string& message)
      : std::runtime_error("parameter '" + name + "' has invalid type: " + message) {}
};

class ParameterAlreadyDeclaredException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ParameterNotDeclaredException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace exceptions
}  // namespace rclcpp
