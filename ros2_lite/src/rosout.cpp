#include "ros2_lite/rosout.hpp"

#include <map>
#include <mutex>

#include <rcl_interfaces/msg/log.hpp>

#include "ros2_lite/typesupport.hpp"

namespace ros2_lite {
namespace {

// rcl's rosout profile (rcl_qos_profile_rosout_default): keep last 1000, reliable,
// transient local, a lifespan of 10 s.
QosSettings RosoutQos() {
  QosSettings qos;
  qos.depth = 1000;
  qos.reliable = true;
  qos.transient_local = true;
  qos.lifespan_ns = 10'000'000'000;
  return qos;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, Writer*> writers;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;  // outlives every node and late log line
  return *registry;
}

const MessageType& LogType() {
  static const MessageType type = MessageTypeOf<rcl_interfaces::msg::Log>();
  return type;
}

}  // namespace

Rosout::Rosout(std::string logger_name) : logger_(std::move(logger_name)) {
  auto& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.writers.count(logger_) != 0) return;
  writer_ = std::make_unique<Writer>("rt/rosout", LogType().dds_name, RosoutQos());
  registry.writers[logger_] = writer_.get();
  registered_ = true;
}

Rosout::~Rosout() {
  if (!registered_) return;
  auto& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.writers.erase(logger_);
}

void Rosout::Publish(Severity severity, const LogLocation& location, const std::string& logger, std::int64_t stamp_ns,
                     const char* message) {
  auto& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.writers.find(logger);
  if (it == registry.writers.end()) return;
  rcl_interfaces::msg::Log log;
  log.stamp.sec = static_cast<std::int32_t>(stamp_ns / 1000000000);
  log.stamp.nanosec = static_cast<std::uint32_t>(stamp_ns % 1000000000);
  log.level = static_cast<std::uint8_t>(severity);
  log.name = logger;
  log.msg = message;
  log.file = location.file != nullptr ? location.file : "";
  log.function = location.function != nullptr ? location.function : "";
  log.line = static_cast<std::uint32_t>(location.line);
  std::vector<std::uint8_t> cdr;
  Serialize(LogType().members, &log, cdr);
  it->second->Write(cdr);
}

}  // namespace ros2_lite
