// What the three drive monitors share: the node "monitor", its own driver object narrowed
// to heartbeat and fault-report frames, a 1 s timer that drains the receive queue, and the
// publisher of newly seen driver errors.
#pragma once

#include <linux/can.h>

#include <corvane_protocol/msg/exception_handle.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "axlebus/canopen.h"
#include "axlebus/driver_common.h"
#include "base_kit/start_checks.hpp"
#include "rclcpp/rclcpp.hpp"

class MonitorNode : public rclcpp::Node {
 public:
  // Drains the receive queue and hands every frame to HandleFrame.
  void Callback();

 protected:
  MonitorNode() : rclcpp::Node("monitor") {}

  // Declares "err_pub_topic" and creates the publisher on it. Called before the driver opens
  // the bus, so a topic name the ROS layer refuses ends the start with nothing sent.
  void CreateErrorPublisher();
  // Keeps only the frames the two filters pass, drops what was queued before, and starts the
  // 1 s timer.
  void StartWatching(std::shared_ptr<DriverCommon> driver, can_filter reports, can_filter heartbeats);
  // One received frame; `data` holds `len` bytes, the rest of the 8 are zero.
  virtual void HandleFrame(unsigned int id, const unsigned char* data, unsigned char len) = 0;
  // False, with a warning at most every 5 s, when the frame carries fewer than `needed`
  // bytes: the zeros after them are no value the drive sent.
  bool LongEnough(unsigned int id, unsigned char len, unsigned char needed);
  // Publishes an ExceptionHandle with `number` as its error_code, every other field default.
  void PublishError(std::int32_t number);

  // A ROS integer parameter used as a 32-bit unsigned value.
  std::uint32_t DeclareUnsigned32(const std::string& name, std::int64_t default_value);

  std::shared_ptr<DriverCommon> watched_driver_;
  rclcpp::TimerBase::SharedPtr timer_;
  rclcpp::Publisher<corvane_protocol::msg::ExceptionHandle>::SharedPtr err_publisher;
};

// The program around a monitor: ROS 2 up, the node, its services, spin until shutdown.
// Returns the exit status: 0 after a shutdown, 1 when the start failed. Whatever a start
// throws (a parameter of the wrong type or out of range, a name the ROS layer refuses, a
// file error) is logged on one line.
template <typename Monitor>
int RunMonitor(int argc, char** argv, const char* program) {
  try {
    rclcpp::init(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, OneLine(e.what()).c_str());
    return 1;
  }
  std::shared_ptr<Monitor> monitor;
  try {
    monitor = std::make_shared<Monitor>();
    monitor->CreateServices();
  } catch (const std::exception& e) {
    RCLCPP_FATAL(rclcpp::get_logger("monitor"), "%s", OneLine(e.what()).c_str());
    rclcpp::shutdown();
    return 1;
  }
  rclcpp::spin(monitor);
  rclcpp::shutdown();
  return 0;
}
