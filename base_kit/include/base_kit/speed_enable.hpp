// The "speed_enable" service of both bases: a std_srvs/SetBool that switches motion on and
// off. The parameter of the same name only gives the value at start; the service does not
// write it back.
#pragma once

#include <std_srvs/srv/set_bool.hpp>

#include <atomic>
#include <functional>
#include <memory>

#include "rclcpp/rclcpp.hpp"

using SpeedEnableService = rclcpp::Service<std_srvs::srv::SetBool>;

// Creates the service on `node`. A call stores its data in `enabled`, answers success and
// "Incoming request data is true" (or "false"), then hands the answer to `answered` (the
// base's own log line). `enabled` must outlive the service.
SpeedEnableService::SharedPtr CreateSpeedEnableService(
    rclcpp::Node& node, std::atomic<bool>& enabled,
    std::function<void(const std_srvs::srv::SetBool::Response&)> answered);
