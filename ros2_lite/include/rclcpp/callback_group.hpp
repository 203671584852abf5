#pragma once

#include <memory>

namespace rclcpp {

enum class CallbackGroupType { MutuallyExclusive, Reentrant };

class CallbackGroup {
 public:
  using SharedPtr = std::shared_ptr<CallbackGroup>;
  explicit CallbackGroup(CallbackGroupType type) : type_(type) {}
  CallbackGroupType type() const { return type_; }
  int busy = 0;  // callbacks of this group running now; guarded by the context mutex

 private:
  CallbackGroupType type_;
};

}  // namespace rclcpp
