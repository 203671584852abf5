#include "axlebus/logger.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/systemd_sink.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace corvane {
namespace {

struct LevelName {
  const char* name;
  int level;
};

// Case-sensitive on purpose: "DEBUG", "warn" or "off" are not accepted.
constexpr LevelName kLevels[] = {
    {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
    {"warning", spdlog::level::warn}, {"error", spdlog::level::err},   {"critical", spdlog::level::critical},
};

enum class Switch { kTrue, kFalse, kInvalid, kUnset };

Switch ReadSwitch(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return Switch::kUnset;
  if (std::strcmp(value, "true") == 0) return Switch::kTrue;
  if (std::strcmp(value, "false") == 0) return Switch::kFalse;
  return Switch::kInvalid;
}

const char* Prefix(spdlog::level::level_enum lvl) {
  switch (lvl) {
    case spdlog::level::debug: return "{0:3d} [DEBUG] ";
    case spdlog::level::info: return "{0:3d} [INFO] ";
    case spdlog::level::warn: return "{0:3d} [WARN] ";
    default: return "{0:3d} [ERROR] ";
  }
}

}  // namespace

Logger& Logger::Instance() {
  static Logger instance;
  return instance;
}

Logger::Logger() {
  std::vector<spdlog::sink_ptr> sinks;
  try {
    const Switch console = ReadSwitch("SPDLOG_STDOUT");
    if (console == Switch::kInvalid)
      std::cout << "environment variable SPDLOG_STDOUT is invalid, and set true" << std::endl;
    if (console == Switch::kUnset)
      std::cout << "environment variable SPDLOG_STDOUT is not set, and set true" << std::endl;
    if (console != Switch::kFalse)
      sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic));

    switch (ReadSwitch("SPDLOG_SYSTEMD")) {
      case Switch::kTrue: sinks.push_back(std::make_shared<spdlog::sinks::systemd_sink_mt>()); break;
      case Switch::kFalse: break;
      case Switch::kInvalid:
        std::cout << "environment variable SPDLOG_SYSTEMD is invalid, and set false" << std::endl;
        break;
      case Switch::kUnset:
        std::cout << "environment variable SPDLOG_SYSTEMD is not set, and set false" << std::endl;
        break;
    }
    logger = std::make_shared<spdlog::logger>("spdlog", sinks.begin(), sinks.end());

    const char* wanted = std::getenv("SPDLOG_LEVEL");
    bool known = false;
    if (wanted != nullptr) {
      for (const auto& entry : kLevels) {
        if (std::strcmp(wanted, entry.name) == 0) {
          level = entry.level;
          known = true;
        }
      }
    }
    if (!known) {
      level = spdlog::level::info;
      std::cout << (wanted == nullptr ? "environment variable SPDLOG_LEVEL is not set, and set default level"
                                      : "environment variable SPDLOG_LEVEL is invalid, and set default level")
                << std::endl;
    }
    logger->set_level(static_cast<spdlog::level::level_enum>(level));
    logger->set_pattern("%v");
  } catch (const spdlog::spdlog_ex&) {
    // Keep whatever was set up; logging must never stop the library.
  }
}

Logger::~Logger() { Flush(); }

void Logger::Flush() {
  if (logger) logger->flush();
}

void Logger::Emit(spdlog::level::level_enum lvl, const spdlog::source_loc& loc, const std::string& message) {
  unsigned shown = sequence.load();
  if (level <= lvl) shown = static_cast<std::uint8_t>(sequence.fetch_add(1) + 1);
  if (!logger) return;
  try {
    logger->log(loc, lvl, "{}{}", fmt::format(fmt::runtime(Prefix(lvl)), shown & 0x7Fu), message);
  } catch (const std::exception&) {
    // A sink that fails (journal gone, closed stdout) must not take the caller down.
  }
}

}  // namespace corvane
