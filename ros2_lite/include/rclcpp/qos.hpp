#pragma once

#include <cstddef>

#include "ros2_lite/dds.hpp"

enum rmw_qos_history_policy_t {
  RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT,
  RMW_QOS_POLICY_HISTORY_KEEP_LAST,
  RMW_QOS_POLICY_HISTORY_KEEP_ALL
};
enum rmw_qos_reliability_policy_t {
  RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT,
  RMW_QOS_POLICY_RELIABILITY_RELIABLE,
  RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT
};
enum rmw_qos_durability_policy_t {
  RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT,
  RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL,
  RMW_QOS_POLICY_DURABILITY_VOLATILE
};

struct rmw_qos_profile_t {
  rmw_qos_history_policy_t history;
  std::size_t depth;
  rmw_qos_reliability_policy_t reliability;
  rmw_qos_durability_policy_t durability;
};

static const rmw_qos_profile_t rmw_qos_profile_default = {
    RMW_QOS_POLICY_HISTORY_KEEP_LAST, 10, RMW_QOS_POLICY_RELIABILITY_RELIABLE, RMW_QOS_POLICY_DURABILITY_VOLATILE};
static const rmw_qos_profile_t rmw_qos_profile_services_default = rmw_qos_profile_default;
// rmw's profiles of the parameter services and of /parameter_events.
static const rmw_qos_profile_t rmw_qos_profile_parameters = {
    RMW_QOS_POLICY_HISTORY_KEEP_LAST, 1000, RMW_QOS_POLICY_RELIABILITY_RELIABLE, RMW_QOS_POLICY_DURABILITY_VOLATILE};
static const rmw_qos_profile_t rmw_qos_profile_parameter_events = {
    RMW_QOS_POLICY_HISTORY_KEEP_LAST, 1000, RMW_QOS_POLICY_RELIABILITY_RELIABLE, RMW_QOS_POLICY_DURABILITY_VOLATILE};

namespace rclcpp {

// The history part of a QoS, as rclcpp builds one: KeepLast(n), KeepAll(), or from_rmw().
struct QoSInitialization {
  QoSInitialization(rmw_qos_history_policy_t history_policy_arg, std::size_t depth_arg)
      : history_policy(history_policy_arg), depth(depth_arg) {}
  static QoSInitialization from_rmw(const rmw_qos_profile_t& rmw_qos) {
    return QoSInitialization(rmw_qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL ? RMW_QOS_POLICY_HISTORY_KEEP_ALL
                                                                                : RMW_QOS_POLICY_HISTORY_KEEP_LAST,
                             rmw_qos.depth);
  }
  rmw_qos_history_policy_t history_policy;
  std::size_t depth;
};
struct KeepAll : public QoSInitialization {
  KeepAll() : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_ALL, 0) {}
};
struct KeepLast : public QoSInitialization {
  explicit KeepLast(std::size_t depth) : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_LAST, depth) {}
};

class QoS {
 public:
  // Explicit, as in rclcpp: a KeepLast(10) is not a QoS until written QoS(KeepLast(10)).
  explicit QoS(const QoSInitialization& init, const rmw_qos_profile_t& initial_profile = rmw_qos_profile_default) {
    settings_.reliable = initial_profile.reliability != RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
    settings_.transient_local = initial_profile.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
    settings_.keep_all = init.history_policy == RMW_QOS_POLICY_HISTORY_KEEP_ALL;
    settings_.depth = init.depth;
  }
  QoS(std::size_t history_depth) : QoS(KeepLast(history_depth)) {}  // NOLINT(runtime/explicit): implicit in rclcpp
  QoS& keep_last(std::size_t depth) {
    settings_.depth = depth;
    settings_.keep_all = false;
    return *this;
  }
  QoS& keep_all() {
    settings_.keep_all = true;
    return *this;
  }
  QoS& reliable() {
    settings_.reliable = true;
    return *this;
  }
  QoS& best_effort() {
    settings_.reliable = false;
    return *this;
  }
  QoS& transient_local() {
    settings_.transient_local = true;
    return *this;
  }
  QoS& durability_volatile() {
    settings_.transient_local = false;
    return *this;
  }
  const ros2_lite::QosSettings& settings() const { return settings_; }

 private:
  ros2_lite::QosSettings settings_;
};

class SystemDefaultsQoS : public QoS {
 public:
  SystemDefaultsQoS() : QoS(KeepLast(10)) {}
};
class ParameterEventsQoS : public QoS {
 public:
  ParameterEventsQoS()
      : QoS(QoSInitialization::from_rmw(rmw_qos_profile_parameter_events), rmw_qos_profile_parameter_events) {}
};
class ServicesQoS : public QoS {
 public:
  ServicesQoS()
      : QoS(QoSInitialization::from_rmw(rmw_qos_profile_services_default), rmw_qos_profile_services_default) {}
};

}  // namespace rclcpp
