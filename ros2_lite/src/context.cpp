#include "ros2_lite/context.hpp"

#include <signal.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "rclcpp/logging.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/utilities.hpp"

namespace ros2_lite {
namespace {

std::atomic<int> g_level{static_cast<int>(Severity::kInfo)};
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

void WatchSignals() {
  char byte;
  while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  rclcpp::shutdown();
}

bool ParseSeverity(std::string text, Severity* out) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text == "debug") *out = Severity::kDebug;
  else if (text == "info") *out = Severity::kInfo;
  else if (text == "warn" || text == "warning") *out = Severity::kWarn;
  else if (text == "error") *out = Severity::kError;
  else if (text == "fatal") *out = Severity::kFatal;
  else return false;
  return true;
}

rclcpp::ParameterValue FromYaml(const YAML::Node& node, const std::string& where);

rclcpp::ParameterValue ScalarValue(const YAML::Node& node) {
  const std::string text = node.Scalar();
  if (node.Tag() == "!") return rclcpp::ParameterValue(text);  // quoted: always a string
  if (text == "true" || text == "True" || text == "TRUE") return rclcpp::ParameterValue(true);
  if (text == "false" || text == "False" || text == "FALSE") return rclcpp::ParameterValue(false);
  char* end = nullptr;
  errno = 0;
  const long long integer = std::strtoll(text.c_str(), &end, 10);
  if (!text.empty() && *end == '\0' && errno == 0) return rclcpp::ParameterValue(integer);
  errno = 0;
  const double real = std::strtod(text.c_str(), &end);
  if (!text.empty() && *end == '\0' && errno == 0 && text.find_first_of("0123456789") != std::string::npos)
    return rclcpp::ParameterValue(real);
  return rclcpp::ParameterValue(text);
}

rclcpp::ParameterValue FromYaml(const YAML::Node& node, const std::string& where) {
  if (node.IsScalar()) return ScalarValue(node);
  if (!node.IsSequence()) throw std::runtime_error(where + ": a parameter value must be a scalar or a list");
  std::vector<rclcpp::ParameterValue> items;
  for (const auto& item : node) {
    if (!item.IsScalar()) throw std::runtime_error(where + ": nested lists are not parameter values");
    items.push_back(ScalarValue(item));
  }
  if (items.empty()) throw std::runtime_error(where + ": an empty list has no parameter type");
  const auto first = items.front().get_type();
  bool all_same = true, numbers = true;
  for (const auto& v : items) {
    all_same = all_same && v.get_type() == first;
    numbers = numbers && (v.get_type() == rclcpp::PARAMETER_INTEGER || v.get_type() == rclcpp::PARAMETER_DOUBLE);
  }
  if (all_same && first == rclcpp::PARAMETER_BOOL) {
    std::vector<bool> out;
    for (const auto& v : items) out.push_back(v.get<bool>());
    return rclcpp::ParameterValue(out);
  }
  if (all_same && first == rclcpp::PARAMETER_INTEGER) {
    std::vector<std::int64_t> out;
    for (const auto& v : items) out.push_back(v.get<std::int64_t>());
    return rclcpp::ParameterValue(out);
  }
  if (numbers) {
    std::vector<double> out;
    for (const auto& v : items)
      out.push_back(v.get_type() == rclcpp::PARAMETER_DOUBLE ? v.get<double>() : static_cast<double>(v.get<std::int64_t>()));
    return rclcpp::ParameterValue(out);
  }
  std::vector<std::string> out;
  for (const auto& item : node) out.push_back(item.Scalar());
  return rclcpp::ParameterValue(out);
}

void Flatten(const YAML::Node& map, const std::string& prefix, std::map<std::string, rclcpp::ParameterValue>& out,
             const std::string& file) {
  for (const auto& entry : map) {
    const std::string name = prefix + entry.first.Scalar();
    if (entry.second.IsMap()) Flatten(entry.second, name + ".", out, file);
    else out[name] = FromYaml(entry.second, file + ": parameter " + name);
  }
}

void LoadParamsFile(const std::string& path, Arguments& args) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::Exception& e) {
    throw std::runtime_error("cannot read parameter file " + path + ": " + e.what());
  }
  if (!root.IsMap()) throw std::runtime_error("parameter file " + path + ": expected a map of node names");
  for (const auto& node : root) {
    std::string key = node.first.Scalar();
    const YAML::Node params = node.second["ros__parameters"];
    if (!params || !params.IsMap())
      throw std::runtime_error("parameter file " + path + ": node \"" + key + "\" has no ros__parameters map");
    if (key == "/**") key = "";
    else if (!key.empty() && key[0] == '/') key = key.substr(key.rfind('/') + 1);  // "/ns/node" → "node"
    Flatten(params, "", args.parameters[key], path);
  }
}

void SplitAssignment(const std::string& text, const char* option, std::string* left, std::string* right) {
  const auto at = text.find(":=");
  if (at == std::string::npos || at == 0)
    throw std::runtime_error(std::string("argument of ") + option + " must be name:=value, got \"" + text + "\"");
  *left = text.substr(0, at);
  *right = text.substr(at + 2);
}

}  // namespace

Context& GetContext() {
  static Context context;
  return context;
}

rclcpp::ParameterValue ParseValue(const std::string& text) {
  try {
    return FromYaml(YAML::Load(text), "value \"" + text + "\"");
  } catch (const YAML::Exception&) {
    return rclcpp::ParameterValue(text);
  }
}

Arguments ParseArguments(int argc, const char* const* argv) {
  Arguments args;
  bool ros = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ros-args") {
      ros = true;
      continue;
    }
    if (!ros) continue;
    if (arg == "--") {
      ros = false;
      continue;
    }
    auto next = [&](const char* option) -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(std::string(option) + " needs an argument");
      return argv[++i];
    };
    std::string left, right;
    if (arg == "-p" || arg == "--param") {
      SplitAssignment(next("-p"), "-p", &left, &right);
      args.parameters[""][left] = ParseValue(right);
    } else if (arg == "--params-file") {
      LoadParamsFile(next("--params-file"), args);
    } else if (arg == "-r" || arg == "--remap") {
      SplitAssignment(next("-r"), "-r", &left, &right);
      if (left == "__node" || left == "__name") args.node_name = right;
      else if (left == "__ns") args.node_namespace = right;
      else args.remaps[left] = right;
    } else if (arg == "--log-level") {
      std::string level = next("--log-level");
      if (const auto at = level.find(":="); at != std::string::npos) level = level.substr(at + 2);
      Severity severity;
      if (!ParseSeverity(level, &severity))
        throw std::runtime_error("--log-level: unknown level \"" + level + "\" (debug, info, warn, error, fatal)");
      SetLogLevel(severity);
    } else {
      throw std::runtime_error("unknown ROS argument \"" + arg + "\"");
    }
  }
  return args;
}

std::string ResolveName(const std::string& name, const std::string& node_name, const std::string& node_namespace) {
  auto expand = [&](const std::string& n) {
    if (!n.empty() && n[0] == '/') return n;
    const std::string base = node_namespace == "/" ? "" : node_namespace;
    if (!n.empty() && n[0] == '~') return base + "/" + node_name + n.substr(1);
    return base + "/" + n;
  };
  std::string resolved = expand(name);
  const auto& remaps = GetContext().args.remaps;
  for (const auto& [from, to] : remaps)
    if (from == name || expand(from) == resolved) return expand(to);
  return resolved;
}

bool LogEnabled(Severity severity) { return static_cast<int>(severity) >= g_level.load(); }

void SetLogLevel(Severity severity) { g_level = static_cast<int>(severity); }

void Log(Severity severity, const std::string& logger, const char* format, ...) {
  const char* tag = severity == Severity::kDebug  ? "DEBUG"
                    : severity == Severity::kInfo ? "INFO"
                    : severity == Severity::kWarn ? "WARN"
                    : severity == Severity::kError ? "ERROR"
                                                   : "FATAL";
  char message[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  const std::int64_t ns = rclcpp::Clock().now().nanoseconds();
  static const bool use_stdout = [] {
    const char* v = std::getenv("RCUTILS_LOGGING_USE_STDOUT");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  FILE* stream = severity <= Severity::kInfo && use_stdout ? stdout : stderr;
  std::fprintf(stream, "[%s] [%lld.%09lld] [%s]: %s\n", tag, static_cast<long long>(ns / 1000000000),
               static_cast<long long>(ns % 1000000000), logger.c_str(), message);
  std::fflush(stream);
}

}  // namespace ros2_lite

namespace rclcpp {

void init(int argc, char const* const* argv, const InitOptions&, SignalHandlerOptions signals) {
  auto& context = ros2_lite::GetContext();
  context.args = ros2_lite::ParseArguments(argc, argv);
  if (signals != SignalHandlerOptions::None && ros2_lite::g_signal_pipe[0] < 0) {
    if (::pipe(ros2_lite::g_signal_pipe) == 0) {
      struct sigaction action {};
      action.sa_handler = ros2_lite::OnSignal;
      if (signals != SignalHandlerOptions::SigTerm) sigaction(SIGINT, &action, nullptr);
      if (signals != SignalHandlerOptions::SigInt) sigaction(SIGTERM, &action, nullptr);
      std::thread(ros2_lite::WatchSignals).detach();
    }
  }
  context.ok = true;
}

bool shutdown() {
  auto& context = ros2_lite::GetContext();
  const bool was = context.ok.exchange(false);
  context.Notify();
  return was;
}

bool ok() { return ros2_lite::GetContext().ok; }

bool sleep_for(const std::chrono::nanoseconds& duration) {
  auto& context = ros2_lite::GetContext();
  const auto end = std::chrono::steady_clock::now() + duration;
  std::unique_lock<std::mutex> lock(context.mutex);
  context.work.wait_until(lock, end, [&] { return !context.ok || std::chrono::steady_clock::now() >= end; });
  return context.ok.load();
}

std::string to_string(ParameterType type) {
  switch (type) {
    case PARAMETER_NOT_SET: return "not set";
    case PARAMETER_BOOL: return "bool";
    case PARAMETER_INTEGER: return "integer";
    case PARAMETER_DOUBLE: return "double";
    case PARAMETER_STRING: return "string";
    case PARAMETER_BYTE_ARRAY: return "byte_array";
    case PARAMETER_BOOL_ARRAY: return "bool_array";
    case PARAMETER_INTEGER_ARRAY: return "integer_array";
    case PARAMETER_DOUBLE_ARRAY: return "double_array";
    case PARAMETER_STRING_ARRAY: return "string_array";
  }
  return "unknown type";
}

std::string ParameterValue::to_string() const {
  switch (get_type()) {
    case PARAMETER_BOOL: return get<bool>() ? "true" : "false";
    case PARAMETER_INTEGER: return std::to_string(get<std::int64_t>());
    case PARAMETER_DOUBLE: return std::to_string(get<double>());
    case PARAMETER_STRING: return get<std::string>();
    case PARAMETER_DOUBLE_ARRAY: {
      std::string out = "[";
      for (double d : get<std::vector<double>>()) out += (out.size() > 1 ? ", " : "") + std::to_string(d);
      return out + "]";
    }
    default: return "<" + rclcpp::to_string(get_type()) + ">";
  }
}

Duration::operator builtin_interfaces::msg::Duration() const {
  builtin_interfaces::msg::Duration d;
  std::int64_t sec = ns_ / 1000000000LL, rem = ns_ % 1000000000LL;
  if (rem < 0) rem += 1000000000LL, --sec;
  d.sec = static_cast<std::int32_t>(sec);
  d.nanosec = static_cast<std::uint32_t>(rem);
  return d;
}

Time::operator builtin_interfaces::msg::Time() const {
  builtin_interfaces::msg::Time t;
  std::int64_t sec = ns_ / 1000000000LL, rem = ns_ % 1000000000LL;
  if (rem < 0) rem += 1000000000LL, --sec;
  t.sec = static_cast<std::int32_t>(sec);
  t.nanosec = static_cast<std::uint32_t>(rem);
  return t;
}

Time Clock::now() const {
  return Time(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace rclcpp
