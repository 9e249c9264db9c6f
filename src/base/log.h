// The program's log: records with a level, a target (the module that
// speaks, "osprane_preview::pool") and a message, handed to one process-wide
// sink. The default sink writes warnings and errors to standard error; the
// application or a test installs its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace osprane::base {

enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug, Trace };

// "error", "warn", "info", "debug", "trace".
std::string_view log_level_name(LogLevel level);

using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Replaces the sink and returns the previous one; an empty sink turns the
// log off. `max_level` is the most detailed level passed on.
LogSink set_log_sink(LogSink sink, LogLevel max_level = LogLevel::Warn);

// True when a record of this level would reach a sink.
bool log_enabled(LogLevel level);

// Hands one record to the sink; the sink runs on the calling thread.
void log(LogLevel level, std::string_view target, std::string_view message);

inline void log_error(std::string_view target, std::string_view message) { log(LogLevel::Error, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log(LogLevel::Warn, target, message); }
inline void log_debug(std::string_view target, std::string_view message) { log(LogLevel::Debug, target, message); }

}  // namespace osprane::base
