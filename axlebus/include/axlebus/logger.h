// The library's logging facade: one process-wide spdlog logger whose sinks and
// level come from SPDLOG_STDOUT, SPDLOG_SYSTEMD and SPDLOG_LEVEL at first use.
// Every line carries a 7-bit running sequence number and a level tag.
#pragma once

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace corvane {

class Logger {
 public:
  static Logger& Instance();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();

  // Writes one line at `lvl` (debug, info, warn or err) with its source location.
  template <typename... Args>
  void Write(spdlog::level::level_enum lvl, const spdlog::source_loc& loc, fmt::format_string<Args...> format,
             Args&&... args) {
    Emit(lvl, loc, fmt::format(format, std::forward<Args>(args)...));
  }

  // Pushes buffered records out (used before the library ends the process).
  void Flush();

 private:
  Logger();
  void Emit(spdlog::level::level_enum lvl, const spdlog::source_loc& loc, const std::string& message);

  std::shared_ptr<spdlog::logger> logger;
  std::atomic<std::uint8_t> sequence{0};
  int level = spdlog::level::info;
};

}  // namespace corvane

#define AXLEBUS_LOG_AT(lvl, ...)       \
  ::corvane::Logger::Instance().Write( \
      lvl, ::spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, __VA_ARGS__)
#define AXLEBUS_LOG_DEBUG(...) AXLEBUS_LOG_AT(::spdlog::level::debug, __VA_ARGS__)
#define AXLEBUS_LOG_INFO(...) AXLEBUS_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define AXLEBUS_LOG_WARN(...) AXLEBUS_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define AXLEBUS_LOG_ERROR(...) AXLEBUS_LOG_AT(::spdlog::level::err, __VA_ARGS__)
