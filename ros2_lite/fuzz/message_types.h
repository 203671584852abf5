// The message bodies a fuzz input can name: every message type compiled into the registry, and
// every service's request and reply (which travel behind a request header). The first input
// byte picks one, so a seed keeps its type as long as the registry's order holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ros2_lite/registry.hpp"

namespace ros2_lite_fuzz {

struct Body {
  std::string name;
  const ros2_lite::Members* members;
  bool service;  // a request or reply: a request header comes first on the wire
};

inline const std::vector<Body>& Bodies() {
  static const std::vector<Body> bodies = [] {
    std::vector<Body> all;
    for (const auto& e : ros2_lite::BuiltInMessageTypes()) all.push_back({e.name, e.members(), false});
    for (const auto& e : ros2_lite::BuiltInServiceTypes()) {
      all.push_back({e.name + "_Request", e.request(), true});
      all.push_back({e.name + "_Response", e.response(), true});
    }
    return all;
  }();
  return bodies;
}

inline const Body& Pick(std::uint8_t selector) { return Bodies()[selector % Bodies().size()]; }

}  // namespace ros2_lite_fuzz
