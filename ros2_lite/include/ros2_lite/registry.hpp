// Interface types by name, for the command-line tool.
#pragma once

#include <string>
#include <vector>

#include "ros2_lite/typesupport.hpp"

namespace ros2_lite {

struct MessageEntry {
  const char* name;  // "geometry_msgs/msg/Twist"
  const Members* (*members)();
};
struct ServiceEntry {
  const char* name;  // "std_srvs/srv/SetBool"
  const Members* (*request)();
  const Members* (*response)();
};

const std::vector<MessageEntry>& MessageTypes();
const std::vector<ServiceEntry>& ServiceTypes();

}  // namespace ros2_lite
