// What rclcpp gives every node for its parameters: the six services under the node's name
// (<node>/describe_parameters, get_parameters, get_parameter_types, list_parameters,
// set_parameters, set_parameters_atomically) and the ParameterEvent publisher on
// /parameter_events, answering as rclcpp's NodeParameters does for declared parameters with
// undeclared ones not allowed. A successful set changes the value the node stores; the
// programs read their parameters once, at start.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rcl_interfaces/msg/list_parameters_result.hpp>
#include <rcl_interfaces/msg/parameter.hpp>
#include <rcl_interfaces/msg/parameter_descriptor.hpp>
#include <rcl_interfaces/msg/parameter_event.hpp>
#include <rcl_interfaces/msg/parameter_type.hpp>
#include <rcl_interfaces/msg/parameter_value.hpp>
#include <rcl_interfaces/msg/set_parameters_result.hpp>
#include <rcl_interfaces/srv/describe_parameters.hpp>
#include <rcl_interfaces/srv/get_parameter_types.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters_atomically.hpp>

#include "rclcpp/parameter.hpp"

namespace rclcpp {
class Node;
template <typename MessageT>
class Publisher;
template <typename ServiceT>
class Service;
}  // namespace rclcpp

namespace ros2_lite {

rcl_interfaces::msg::ParameterValue ToMessage(const rclcpp::ParameterValue& value);
// Empty for a type the stand-in's ParameterValue cannot hold (a byte array, an unknown type).
std::optional<rclcpp::ParameterValue> FromMessage(const rcl_interfaces::msg::ParameterValue& message);

class ParameterServices {
 public:
  // Creates the services and the publisher on `node`, which must outlive this.
  explicit ParameterServices(rclcpp::Node& node);
  ~ParameterServices();

  // A parameter the node declared: keeps its descriptor and publishes the event. The caller
  // holds the node's mutex.
  void Declared(const std::string& name, const rclcpp::ParameterValue& value,
                const rclcpp::ParameterDescriptor& descriptor);

  // rclcpp's NodeParameters calls, on the node's parameters. Each takes the node's mutex.
  // Throws rclcpp::exceptions::ParameterNotDeclaredException as rclcpp does.
  rcl_interfaces::msg::SetParametersResult SetAtomically(const std::vector<rcl_interfaces::msg::Parameter>& parameters);
  std::vector<rcl_interfaces::msg::ParameterValue> Get(const std::vector<std::string>& names) const;
  std::vector<std::uint8_t> Types(const std::vector<std::string>& names) const;
  std::vector<rcl_interfaces::msg::ParameterDescriptor> Describe(const std::vector<std::string>& names) const;
  rcl_interfaces::msg::ListParametersResult List(const std::vector<std::string>& prefixes, std::uint64_t depth) const;

 private:
  void Publish(rcl_interfaces::msg::ParameterEvent event);

  rclcpp::Node& node_;
  std::map<std::string, rcl_interfaces::msg::ParameterDescriptor> descriptors_;  // under the node's mutex
  std::shared_ptr<rclcpp::Publisher<rcl_interfaces::msg::ParameterEvent>> events_;
  std::shared_ptr<rclcpp::Service<rcl_interfaces::srv::GetParameters>> get_;
  std::shared_ptr<rclcpp::Service<rcl_interfaces::srv::GetParameterTypes>> get_types_;
  std::shared_ptr<rclcpp::Service<rcl_interfaces::srv::SetParameters>> set_;
  std::shared_ptr<rclcpp::Service<rcl_interfaces::srv::SetParametersAtomically>> set_atomically_;
  std::shared_ptr<rclcpp::Service<rcl_interfaces::srv::DescribeParameters>> describe_;
  std::shared_ptr<rclcpp::Service<rcl_interfaces::srv::ListParameters>> list_;
};

}  // namespace ros2_lite
