#include "ros2_lite/context.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "rclcpp/clock.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/utilities.hpp"
#include "ros2_lite/rosout.hpp"

namespace ros2_lite {
namespace {

std::atomic<int> g_level{static_cast<int>(Severity::kInfo)};
int g_signal_pipe[2] = {-1, -1};

struct sigaction g_previous_int {
}, g_previous_term{};

// As rclcpp's handler does, the handler that was installed before is called too.
void OnSignal(int signal, siginfo_t* info, void* context) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  const struct sigaction& previous = signal == SIGINT ? g_previous_int : g_previous_term;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
  }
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

// "-p [node:]name:=value" as rcl parses it: the name is tokens between dots, the value YAML.
void ParseParameterRule(const std::string& rule, Overrides& overrides) {
  std::string rest = rule;
  std::string node = "/**";
  const std::size_t colon = rest.find(':');
  if (colon != std::string::npos && rest.compare(colon, 2, ":=") != 0 && IsRclToken(rest.substr(0, colon))) {
    node = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
  }
  const std::size_t separator = rest.find(":=");
  if (separator == std::string::npos) throw std::runtime_error("Expecting ':='");
  const std::string name = rest.substr(0, separator);
  std::size_t start = 0;
  for (std::size_t dot;; start = dot + 1) {
    dot = name.find('.', start);
    if (!IsRclToken(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start)))
      throw std::runtime_error("Expecting a parameter name of tokens between dots, got \"" + name + "\"");
    if (dot == std::string::npos) break;
  }
  OverridesFor(overrides, node)[name] = ParseValue(rest.substr(separator + 2));
}

}  // namespace

Context& GetContext() {
  static Context context;
  return context;
}

Arguments ParseArguments(int argc, const char* const* argv) {
  Arguments args;
  std::vector<std::string> unknown;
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
    const bool has_next = i + 1 < argc;
    const std::string next = has_next ? argv[i + 1] : "";
    if (arg == "-p" || arg == "--param") {
      if (!has_next)
        throw std::runtime_error("Couldn't parse trailing " + arg + " flag. No parameter override rule found.");
      try {
        ParseParameterRule(next, args.parameters);
      } catch (const std::runtime_error& e) {
        throw std::runtime_error("Couldn't parse parameter override rule: '" + arg + " " + next +
                                 "'. Error: " + e.what());
      }
    } else if (arg == "--params-file") {
      if (!has_next) throw std::runtime_error("Couldn't parse trailing " + arg + " flag. No file path provided.");
      try {
        ReadParameterFile(next, args.parameters);
      } catch (const std::runtime_error& e) {
        throw std::runtime_error("Couldn't parse params file: '" + arg + " " + next + "'. Error: " + e.what());
      }
    } else if (arg == "-r" || arg == "--remap") {
      if (!has_next) throw std::runtime_error("Couldn't parse trailing " + arg + " flag. No remap rule found.");
      try {
        args.remaps.push_back(ParseRemapRule(next));
      } catch (const std::runtime_error& e) {
        throw std::runtime_error("Couldn't parse remap rule: '" + arg + " " + next + "'. Error: " + e.what());
      }
    } else if (arg == "--log-level") {
      if (!has_next)
        throw std::runtime_error("Couldn't parse trailing log level flag: '" + arg + "'. No log level provided.");
      std::string level = next;
      if (const auto at = level.find(":="); at != std::string::npos) level = level.substr(at + 2);
      Severity severity;
      if (!ParseSeverity(level, &severity))
        throw std::runtime_error("--log-level: unknown level \"" + level + "\" (debug, info, warn, error, fatal)");
      SetLogLevel(severity);
    } else if (arg == "--enable-rosout-logs" || arg == "--disable-rosout-logs") {
      args.rosout = arg == "--enable-rosout-logs";
      continue;  // no argument
    } else {
      unknown.push_back(arg);
      continue;
    }
    ++i;  // the flag's argument
  }
  if (!unknown.empty()) throw rclcpp::exceptions::UnknownROSArgsError(std::move(unknown));
  return args;
}

bool LogEnabled(Severity severity) { return static_cast<int>(severity) >= g_level.load(); }

void SetLogLevel(Severity severity) { g_level = static_cast<int>(severity); }

void Log(Severity severity, const LogLocation& location, const std::string& logger, const char* format, ...) {
  const char* tag = severity == Severity::kDebug   ? "DEBUG"
                    : severity == Severity::kInfo  ? "INFO"
                    : severity == Severity::kWarn  ? "WARN"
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
  Rosout::Publish(severity, location, logger, ns, message);
}

}  // namespace ros2_lite

namespace rclcpp {

void init(int argc, char const* const* argv, const InitOptions&, SignalHandlerOptions signals) {
  auto& context = ros2_lite::GetContext();
  if (context.ok) throw ContextAlreadyInitialized();
  context.args = ros2_lite::ParseArguments(argc, argv);
  if (signals != SignalHandlerOptions::None && ros2_lite::g_signal_pipe[0] < 0) {
    if (::pipe(ros2_lite::g_signal_pipe) == 0) {
      struct sigaction action {};
      action.sa_sigaction = ros2_lite::OnSignal;
      action.sa_flags = SA_SIGINFO;
      if (signals != SignalHandlerOptions::SigTerm) sigaction(SIGINT, &action, &ros2_lite::g_previous_int);
      if (signals != SignalHandlerOptions::SigInt) sigaction(SIGTERM, &action, &ros2_lite::g_previous_term);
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

}  // namespace rclcpp
