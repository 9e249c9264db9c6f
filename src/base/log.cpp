#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace osprane::base::log {

namespace {
std::atomic<Logger*> installed{nullptr};
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

void set_logger(Logger* logger) { installed.store(logger, std::memory_order_release); }

Logger* logger() { return installed.load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string_view message) {
  if (Logger* l = logger()) {
    if (l->enabled(level, target)) l->log(level, target, message);
    return;
  }
  if (level > Level::Warn) return;
  std::string line;
  line.reserve(message.size() + target.size() + 16);
  line.append(level_name(level)).append(" ").append(target).append(": ").append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace osprane::base::log
