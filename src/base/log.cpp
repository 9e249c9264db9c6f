#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace osprane::base {
namespace {

void standard_error_sink(LogLevel level, std::string_view target, std::string_view message) {
  std::string line;
  line.reserve(target.size() + message.size() + 16);
  line += log_level_name(level);
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct LogState {
  std::mutex mutex;
  std::shared_ptr<const LogSink> sink = std::make_shared<const LogSink>(standard_error_sink);
  std::atomic<int> max_level{static_cast<int>(LogLevel::Warn)};
};

LogState& state() {
  static LogState* s = new LogState;  // never destroyed: threads may log during exit
  return *s;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    case LogLevel::Trace: return "trace";
  }
  return "log";
}

LogSink set_log_sink(LogSink sink, LogLevel max_level) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  LogSink previous = s.sink ? *s.sink : LogSink{};
  s.sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  s.max_level.store(s.sink ? static_cast<int>(max_level) : -1, std::memory_order_relaxed);
  return previous;
}

bool log_enabled(LogLevel level) {
  return static_cast<int>(level) <= state().max_level.load(std::memory_order_relaxed);
}

void log(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  std::shared_ptr<const LogSink> sink;
  {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    sink = s.sink;
  }
  if (sink) (*sink)(level, target, message);
}

}  // namespace osprane::base
