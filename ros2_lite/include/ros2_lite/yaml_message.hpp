// Messages as YAML text, in the shape `ros2 topic echo` prints and `ros2 topic pub` reads.
#pragma once

#include <string>

#include "ros2_lite/typesupport.hpp"

namespace ros2_lite {

// Fills `message` (already initialised) from YAML text such as "{linear: {x: 0.5}}".
// Fields not named keep their defaults. Throws std::runtime_error naming the field on
// malformed text, an unknown field or a value of the wrong kind.
void FromYaml(const Members* members, const std::string& text, void* message);
// Block YAML of every field.
std::string ToYaml(const Members* members, const void* message);

}  // namespace ros2_lite
