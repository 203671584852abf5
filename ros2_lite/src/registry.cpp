// The types a tool can name: those compiled into it, then those of installed interface
// packages, found as ROS 2's tools find them. The ament index of each prefix lists every
// interface package's files (resource "rosidl_interfaces"), and the package's C++
// introspection type support library holds one function per type that returns its
// description.
#include "ros2_lite/registry.hpp"

#include <dlfcn.h>

#include <rosidl_runtime_c/message_type_support_struct.h>
#include <rosidl_runtime_c/service_type_support_struct.h>
#include <rosidl_typesupport_introspection_cpp/service_introspection.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace ros2_lite {
namespace {

using ServiceMembers = rosidl_typesupport_introspection_cpp::ServiceMembers;

std::vector<std::string> AmentPrefixes() {
  std::vector<std::string> prefixes;
  const char* env = std::getenv("AMENT_PREFIX_PATH");
  const std::string list = env != nullptr ? env : "";
  for (std::size_t begin = 0; begin < list.size();) {
    std::size_t end = list.find(':', begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) prefixes.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return prefixes;
}

// rosidl_typesupport_introspection_cpp__get_<kind>_type_support_handle__<package>__<ns>__<name>
// of <prefix>/lib/lib<package>__rosidl_typesupport_introspection_cpp.so. The library stays
// loaded: the descriptions it returns live in it.
const void* TypeSupportData(const std::string& prefix, const std::string& package, const std::string& ns,
                            const std::string& name) {
  const std::string library = prefix + "/lib/lib" + package + "__rosidl_typesupport_introspection_cpp.so";
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error("cannot load the type support of " + package + ": " + ::dlerror());
  const std::string kind = ns == "srv" ? "service" : "message";
  const std::string symbol = "rosidl_typesupport_introspection_cpp__get_" + kind + "_type_support_handle__" + package +
                             "__" + ns + "__" + name;
  void* function = ::dlsym(handle, symbol.c_str());
  if (function == nullptr) throw std::runtime_error(library + " has no " + symbol);
  if (ns == "srv") return reinterpret_cast<const rosidl_service_type_support_t* (*)()>(function)()->data;
  return reinterpret_cast<const rosidl_message_type_support_t* (*)()>(function)()->data;
}

struct Installed {
  std::vector<MessageEntry> messages;
  std::vector<ServiceEntry> services;
};

// A type already known (compiled in, or in a prefix that comes first) keeps that entry, as
// the first prefix of AMENT_PREFIX_PATH wins for ROS 2's tools.
Installed FindInstalled() {
  Installed found;
  std::set<std::string> known;
  for (const auto& e : BuiltInMessageTypes()) known.insert(e.name);
  for (const auto& e : BuiltInServiceTypes()) known.insert(e.name);
  for (const auto& prefix : AmentPrefixes()) {
    std::error_code error;
    const auto index = std::filesystem::path(prefix) / "share/ament_index/resource_index/rosidl_interfaces";
    for (const auto& resource : std::filesystem::directory_iterator(index, error)) {
      const std::string package = resource.path().filename().string();
      std::ifstream in(resource.path());
      // One line per file: "msg/ExceptionHandle.idl", "msg/ExceptionHandle.msg", ...; each
      // type has one .idl.
      for (std::string line; std::getline(in, line);) {
        const auto slash = line.find('/');
        const auto dot = line.rfind('.');
        if (slash == std::string::npos || dot == std::string::npos || dot < slash || line.substr(dot) != ".idl")
          continue;
        const std::string ns = line.substr(0, slash);
        const std::string name = line.substr(slash + 1, dot - slash - 1);
        const std::string full = package + "/" + ns + "/" + name;
        if (!known.insert(full).second) continue;
        if (ns == "msg") {
          found.messages.push_back(
              {full, [=] { return static_cast<const Members*>(TypeSupportData(prefix, package, ns, name)); }});
        } else if (ns == "srv") {
          auto service = [=] { return static_cast<const ServiceMembers*>(TypeSupportData(prefix, package, ns, name)); };
          found.services.push_back(
              {full, [=] { return service()->request_members_; }, [=] { return service()->response_members_; }});
        }
      }
    }
  }
  return found;
}

const Installed& InstalledTypes() {
  static const Installed installed = FindInstalled();
  return installed;
}

}  // namespace

const std::vector<MessageEntry>& MessageTypes() {
  static const std::vector<MessageEntry> all = [] {
    auto types = BuiltInMessageTypes();
    types.insert(types.end(), InstalledTypes().messages.begin(), InstalledTypes().messages.end());
    return types;
  }();
  return all;
}

const std::vector<ServiceEntry>& ServiceTypes() {
  static const std::vector<ServiceEntry> all = [] {
    auto types = BuiltInServiceTypes();
    types.insert(types.end(), InstalledTypes().services.begin(), InstalledTypes().services.end());
    return types;
  }();
  return all;
}

}  // namespace ros2_lite
