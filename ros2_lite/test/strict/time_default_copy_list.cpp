// rclcpp::Time's default constructor is explicit: a command struct copy-initialised from {}
// (as `T slots_[2]{}` does to its members) does not compile with clang and rclcpp.
#include <rclcpp/time.hpp>

struct Command {
  double speed;
#ifdef STRICT_CASE
  rclcpp::Time stamp;
#else
  rclcpp::Time stamp{0, 0, RCL_ROS_TIME};
#endif
};

int main() {
  Command slots[2] = {};
  return static_cast<int>(slots[0].speed);
}
