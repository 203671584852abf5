#pragma once

#include <cstddef>

#include "ros2_lite/dds.hpp"

enum rmw_qos_history_policy_t { RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT, RMW_QOS_POLICY_HISTORY_KEEP_LAST, RMW_QOS_POLICY_HISTORY_KEEP_ALL };
enum rmw_qos_reliability_policy_t { RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT, RMW_QOS_POLICY_RELIABILITY_RELIABLE, RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT };
enum rmw_qos_durability_policy_t { RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT, RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL, RMW_QOS_POLICY_DURABILITY_VOLATILE };

struct rmw_qos_profile_t {
  rmw_qos_history_policy_t history;
  std::size_t depth;
  rmw_qos_reliability_policy_t reliability;
  rmw_qos_durability_policy_t durability;
};

static const rmw_qos_profile_t rmw_qos_profile_default = {RMW_QOS_POLICY_HISTORY_KEEP_LAST, 10,
                                                          RMW_QOS_POLICY_RELIABILITY_RELIABLE,
                                                          RMW_QOS_POLICY_DURABILITY_VOLATILE};
static const rmw_qos_profile_t rmw_qos_profile_services_default = rmw_qos_profile_default;

namespace rclcpp {

struct KeepLast {
  explicit KeepLast(std::size_t depth) : depth(depth) {}
  std::size_t depth;
};
struct KeepAll {};

class QoS {
 public:
  QoS(std::size_t depth) { settings_.depth = depth; }  // NOLINT: implicit as in rclcpp
  QoS(const KeepLast& keep) { settings_.depth = keep.depth; }  // NOLINT
  QoS(const KeepAll&) { settings_.keep_all = true; }  // NOLINT
  explicit QoS(const rmw_qos_profile_t& p) {
    settings_.depth = p.depth;
    settings_.keep_all = p.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL;
    settings_.reliable = p.reliability != RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
    settings_.transient_local = p.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  }
  QoS& keep_last(std::size_t depth) { settings_.depth = depth; settings_.keep_all = false; return *this; }
  QoS& keep_all() { settings_.keep_all = true; return *this; }
  QoS& reliable() { settings_.reliable = true; return *this; }
  QoS& best_effort() { settings_.reliable = false; return *this; }
  QoS& transient_local() { settings_.transient_local = true; return *this; }
  QoS& durability_volatile() { settings_.transient_local = false; return *this; }
  const ros2_lite::QosSettings& settings() const { return settings_; }

 private:
  ros2_lite::QosSettings settings_;
};

class SystemDefaultsQoS : public QoS {
 public:
  SystemDefaultsQoS() : QoS(10) {}
};
class ServicesQoS : public QoS {
 public:
  ServicesQoS() : QoS(rmw_qos_profile_services_default) {}
};

}  // namespace rclcpp
