#include "monitor_node.hpp"

#include <chrono>
#include <cstring>
#include <sstream>

void MonitorNode::StartWatching(std::shared_ptr<DriverCommon> driver, can_filter reports, can_filter heartbeats) {
  watched_driver_ = std::move(driver);
  const can_filter filters[2] = {reports, heartbeats};
  watched_driver_->CanFiltersConfig(filters, sizeof(filters));
  watched_driver_->ClearReadQueue();
  timer_ = create_wall_timer(std::chrono::seconds(1), [this] { Callback(); });
}

void MonitorNode::CreateErrorPublisher() {
  const std::string topic = declare_parameter("err_pub_topic", "/exception_handle");
  err_publisher = create_publisher<corvane_protocol::msg::ExceptionHandle>(topic, rclcpp::QoS(rclcpp::KeepLast(10)));
}

void MonitorNode::Callback() {
  while (watched_driver_->GetReadQueueSize() != 0) {
    unsigned int id = 0;
    unsigned char data[8];
    unsigned char len = 0;
    std::memset(data, 0, sizeof(data));
    watched_driver_->ReadData(&id, data, &len);
    if (id == 0 && len == 0) break;  // taken by someone else meanwhile
    HandleFrame(id, data, len);
  }
}

bool MonitorNode::LongEnough(unsigned int id, unsigned char len, unsigned char needed) {
  if (len >= needed) return true;
  RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), 5000, "Ignored frame 0x%03X: %d data bytes, %d needed", id, len,
                       needed);
  return false;
}

void MonitorNode::PublishError(std::int32_t number) {
  corvane_protocol::msg::ExceptionHandle message;
  message.error_code = number;
  err_publisher->publish(message);
}

std::uint32_t MonitorNode::DeclareUnsigned32(const std::string& name, std::int64_t default_value) {
  const std::int64_t value = declare_parameter<std::int64_t>(name, default_value);
  if (value < 0 || value > 0xFFFFFFFFll)
    throw BadParameter(name + " must be from 0 to 4294967295, not " + std::to_string(value));
  return static_cast<std::uint32_t>(value);
}
