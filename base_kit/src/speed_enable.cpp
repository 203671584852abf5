#include "base_kit/speed_enable.hpp"

#include <string>
#include <utility>

SpeedEnableService::SharedPtr CreateSpeedEnableService(
    rclcpp::Node& node, std::atomic<bool>& enabled,
    std::function<void(const std_srvs::srv::SetBool::Response&)> answered) {
  return node.create_service<std_srvs::srv::SetBool>(
      "speed_enable",
      [&enabled, answered = std::move(answered)](const std::shared_ptr<std_srvs::srv::SetBool::Request> request,
                                                 std::shared_ptr<std_srvs::srv::SetBool::Response> response) {
        enabled = request->data;
        response->success = true;
        response->message = std::string("Incoming request data is ") + (request->data ? "true" : "false");
        if (answered) answered(*response);
      });
}
