#include "ros2_lite/parameter_services.hpp"

#include <algorithm>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/node.hpp"

namespace ros2_lite {
namespace {

using rcl_interfaces::msg::ParameterType;

// rclcpp's reason for a value of another type than the declared one.
std::string WrongType(const std::string& name, std::uint8_t declared, std::uint8_t given) {
  return "Wrong parameter type, parameter {" + name + "} is of type {" +
         rclcpp::to_string(static_cast<rclcpp::ParameterType>(declared)) + "}, setting it to {" +
         rclcpp::to_string(static_cast<rclcpp::ParameterType>(given)) + "} is not allowed.";
}

rcl_interfaces::msg::SetParametersResult Refused(std::string reason) {
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = false;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

rcl_interfaces::msg::ParameterValue ToMessage(const rclcpp::ParameterValue& value) {
  rcl_interfaces::msg::ParameterValue m;
  m.type = value.get_type();
  switch (value.get_type()) {
    case rclcpp::PARAMETER_BOOL: m.bool_value = value.get<bool>(); break;
    case rclcpp::PARAMETER_INTEGER: m.integer_value = value.get<std::int64_t>(); break;
    case rclcpp::PARAMETER_DOUBLE: m.double_value = value.get<double>(); break;
    case rclcpp::PARAMETER_STRING: m.string_value = value.get<std::string>(); break;
    case rclcpp::PARAMETER_BOOL_ARRAY: m.bool_array_value = value.get<std::vector<bool>>(); break;
    case rclcpp::PARAMETER_INTEGER_ARRAY: m.integer_array_value = value.get<std::vector<std::int64_t>>(); break;
    case rclcpp::PARAMETER_DOUBLE_ARRAY: m.double_array_value = value.get<std::vector<double>>(); break;
    case rclcpp::PARAMETER_STRING_ARRAY: m.string_array_value = value.get<std::vector<std::string>>(); break;
    default: break;
  }
  return m;
}

std::optional<rclcpp::ParameterValue> FromMessage(const rcl_interfaces::msg::ParameterValue& m) {
  switch (m.type) {
    case ParameterType::PARAMETER_NOT_SET: return rclcpp::ParameterValue();
    case ParameterType::PARAMETER_BOOL: return rclcpp::ParameterValue(m.bool_value);
    case ParameterType::PARAMETER_INTEGER: return rclcpp::ParameterValue(static_cast<long long>(m.integer_value));
    case ParameterType::PARAMETER_DOUBLE: return rclcpp::ParameterValue(m.double_value);
    case ParameterType::PARAMETER_STRING: return rclcpp::ParameterValue(m.string_value);
    case ParameterType::PARAMETER_BOOL_ARRAY: return rclcpp::ParameterValue(m.bool_array_value);
    case ParameterType::PARAMETER_INTEGER_ARRAY: return rclcpp::ParameterValue(m.integer_array_value);
    case ParameterType::PARAMETER_DOUBLE_ARRAY: return rclcpp::ParameterValue(m.double_array_value);
    case ParameterType::PARAMETER_STRING_ARRAY: return rclcpp::ParameterValue(m.string_array_value);
    default: return std::nullopt;
  }
}

ParameterServices::ParameterServices(rclcpp::Node& node) : node_(node) {
  using namespace rcl_interfaces::srv;  // NOLINT(google-build-using-namespace): the six service types
  const std::string prefix = std::string(node.get_name()) + "/";
  const auto& qos = rmw_qos_profile_parameters;
  // As rclcpp's ParameterService: a request naming an undeclared parameter gets an empty answer.
  get_ = node.create_service<GetParameters>(
      prefix + "get_parameters",
      [this](std::shared_ptr<GetParameters::Request> request, std::shared_ptr<GetParameters::Response> response) {
        try {
          response->values = Get(request->names);
        } catch (const std::runtime_error&) {
        }
      },
      qos);
  get_types_ = node.create_service<GetParameterTypes>(
      prefix + "get_parameter_types",
      [this](std::shared_ptr<GetParameterTypes::Request> request,
             std::shared_ptr<GetParameterTypes::Response> response) {
        try {
          response->types = Types(request->names);
        } catch (const rclcpp::exceptions::ParameterNotDeclaredException&) {
        }
      },
      qos);
  // One parameter at a time, each set atomically: an undeclared one is refused with the
  // exception's text.
  set_ = node.create_service<SetParameters>(
      prefix + "set_parameters",
      [this](std::shared_ptr<SetParameters::Request> request, std::shared_ptr<SetParameters::Response> response) {
        for (const auto& p : request->parameters) {
          try {
            response->results.push_back(SetAtomically({p}));
          } catch (const rclcpp::exceptions::ParameterNotDeclaredException& e) {
            response->results.push_back(Refused(e.what()));
          }
        }
      },
      qos);
  set_atomically_ = node.create_service<SetParametersAtomically>(
      prefix + "set_parameters_atomically",
      [this](std::shared_ptr<SetParametersAtomically::Request> request,
             std::shared_ptr<SetParametersAtomically::Response> response) {
        try {
          response->result = SetAtomically(request->parameters);
        } catch (const rclcpp::exceptions::ParameterNotDeclaredException&) {
          response->result = Refused("One or more parameters were not declared before setting");
        }
      },
      qos);
  describe_ = node.create_service<DescribeParameters>(
      prefix + "describe_parameters",
      [this](std::shared_ptr<DescribeParameters::Request> request,
             std::shared_ptr<DescribeParameters::Response> response) {
        try {
          response->descriptors = Describe(request->names);
        } catch (const rclcpp::exceptions::ParameterNotDeclaredException&) {
        }
      },
      qos);
  list_ = node.create_service<ListParameters>(
      prefix + "list_parameters",
      [this](std::shared_ptr<ListParameters::Request> request, std::shared_ptr<ListParameters::Response> response) {
        response->result = List(request->prefixes, request->depth);
      },
      qos);
  events_ =
      node.create_publisher<rcl_interfaces::msg::ParameterEvent>("/parameter_events", rclcpp::ParameterEventsQoS());
}

ParameterServices::~ParameterServices() = default;

void ParameterServices::Publish(rcl_interfaces::msg::ParameterEvent event) {
  event.node = node_.get_fully_qualified_name();
  const std::int64_t ns = node_.now().nanoseconds();
  event.stamp.sec = static_cast<std::int32_t>(ns / 1000000000);
  event.stamp.nanosec = static_cast<std::uint32_t>(ns % 1000000000);
  events_->publish(event);
}

void ParameterServices::Declared(const std::string& name, const rclcpp::ParameterValue& value,
                                 const rclcpp::ParameterDescriptor& descriptor) {
  rcl_interfaces::msg::ParameterDescriptor d = descriptor;
  d.name = name;
  d.type = value.get_type();
  descriptors_[name] = d;
  rcl_interfaces::msg::ParameterEvent event;
  rcl_interfaces::msg::Parameter p;
  p.name = name;
  p.value = ToMessage(value);
  event.new_parameters.push_back(p);
  Publish(std::move(event));
}

// rclcpp's order: every name declared and writable, then no static parameter made unset,
// then every type as declared; only then are the values stored and the event published.
rcl_interfaces::msg::SetParametersResult ParameterServices::SetAtomically(
    const std::vector<rcl_interfaces::msg::Parameter>& parameters) {
  std::lock_guard<std::mutex> lock(node_.mutex_);
  for (const auto& p : parameters) {
    if (p.name.empty()) return Refused("parameter name must not be empty");
    if (node_.parameters_.count(p.name) == 0)
      throw rclcpp::exceptions::ParameterNotDeclaredException("parameter '" + p.name +
                                                              "' cannot be set because it was not declared");
    if (descriptors_[p.name].read_only)
      return Refused("parameter '" + p.name + "' cannot be set because it is read-only");
  }
  for (const auto& p : parameters) {
    if (p.value.type == ParameterType::PARAMETER_NOT_SET &&
        node_.parameters_.at(p.name).get_type() != rclcpp::PARAMETER_NOT_SET && !descriptors_[p.name].dynamic_typing)
      return Refused("cannot undeclare an statically typed parameter");
  }
  std::vector<rclcpp::ParameterValue> values;
  for (const auto& p : parameters) {
    const auto& descriptor = descriptors_[p.name];
    auto value = FromMessage(p.value);
    if (!descriptor.dynamic_typing && descriptor.type != p.value.type)
      return Refused(WrongType(p.name, descriptor.type, p.value.type));
    if (!value) return Refused(WrongType(p.name, descriptor.type, p.value.type));  // not held here
    values.push_back(*value);
  }
  rcl_interfaces::msg::ParameterEvent event;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const auto& p = parameters[i];
    if (values[i].get_type() == rclcpp::PARAMETER_NOT_SET &&
        node_.parameters_.at(p.name).get_type() != rclcpp::PARAMETER_NOT_SET) {
      rcl_interfaces::msg::Parameter deleted;
      deleted.name = p.name;
      deleted.value = ToMessage(node_.parameters_.at(p.name));
      event.deleted_parameters.push_back(deleted);
      node_.parameters_.erase(p.name);
      descriptors_.erase(p.name);
      continue;
    }
    node_.parameters_[p.name] = values[i];
    descriptors_[p.name].type = p.value.type;
    event.changed_parameters.push_back(p);
  }
  Publish(std::move(event));
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = true;
  return result;
}

std::vector<rcl_interfaces::msg::ParameterValue> ParameterServices::Get(const std::vector<std::string>& names) const {
  std::lock_guard<std::mutex> lock(node_.mutex_);
  std::vector<rcl_interfaces::msg::ParameterValue> values;
  for (const auto& name : names) {
    auto it = node_.parameters_.find(name);
    if (it == node_.parameters_.end()) throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    auto d = descriptors_.find(name);
    if (it->second.get_type() == rclcpp::PARAMETER_NOT_SET && (d == descriptors_.end() || !d->second.dynamic_typing))
      throw std::runtime_error("parameter '" + name + "' is not initialized");
    values.push_back(ToMessage(it->second));
  }
  return values;
}

std::vector<std::uint8_t> ParameterServices::Types(const std::vector<std::string>& names) const {
  std::lock_guard<std::mutex> lock(node_.mutex_);
  std::vector<std::uint8_t> types;
  for (const auto& name : names) {
    auto it = node_.parameters_.find(name);
    if (it == node_.parameters_.end()) throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    types.push_back(it->second.get_type());
  }
  return types;
}

std::vector<rcl_interfaces::msg::ParameterDescriptor> ParameterServices::Describe(
    const std::vector<std::string>& names) const {
  std::lock_guard<std::mutex> lock(node_.mutex_);
  std::vector<rcl_interfaces::msg::ParameterDescriptor> descriptors;
  for (const auto& name : names) {
    auto it = descriptors_.find(name);
    if (it == descriptors_.end()) throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    descriptors.push_back(it->second);
  }
  return descriptors;
}

// rclcpp's listing: with no prefixes every name of fewer than `depth` dots (all at depth 0),
// else the names equal to a prefix or below it within `depth`; and each name's prefix once.
rcl_interfaces::msg::ListParametersResult ParameterServices::List(const std::vector<std::string>& prefixes,
                                                                  std::uint64_t depth) const {
  std::lock_guard<std::mutex> lock(node_.mutex_);
  rcl_interfaces::msg::ListParametersResult result;
  const auto within = [depth](const std::string& s) {
    return depth == rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE ||
           static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '.')) < depth;
  };
  for (const auto& entry : node_.parameters_) {
    const std::string& name = entry.first;  // a plain reference: clang 14 lambdas cannot capture bindings
    const bool all = prefixes.empty() && within(name);
    const bool matches = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
      if (name == prefix) return true;
      if (name.rfind(prefix + ".", 0) == 0) return within(name.substr(prefix.size()));
      return false;
    });
    if (!all && !matches) continue;
    result.names.push_back(name);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) continue;
    const std::string prefix = name.substr(0, dot);
    if (std::find(result.prefixes.begin(), result.prefixes.end(), prefix) == result.prefixes.end())
      result.prefixes.push_back(prefix);
  }
  return result;
}

}  // namespace ros2_lite
