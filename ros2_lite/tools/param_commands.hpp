// `ros2lite param ...`: what `ros2 param list/get/set/dump NODE` give, through the node's
// parameter services.
#pragma once

#include <string>
#include <vector>

namespace ros2lite {

// `words` starts with "param". Returns the exit status as ros2 param does: 1 with the reason
// on standard error when the node or the parameter is not found or a set is refused, and 2
// with the usage when the words are not a param command.
int ParamCommand(const std::vector<std::string>& words);

}  // namespace ros2lite
