#include "base/log.h"

#include <cstdio>
#include <utility>

namespace osprane::base {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
  }
  return "?";
}

void log(LogLevel level, std::string_view target, std::string_view text) {
  LogSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(level, target, text);
    return;
  }
  if (level <= LogLevel::Warn) {
    const std::string line = std::string(level_name(level)) + " " + std::string(target) + ": " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

LogCapture::LogCapture() {
  previous_ = set_log_sink([this](LogLevel level, std::string_view target, std::string_view text) {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(text)});
  });
}

LogCapture::~LogCapture() { set_log_sink(std::move(previous_)); }

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> LogCapture::texts(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (target.empty() || r.target == target) out.push_back(r.text);
  }
  return out;
}

}  // namespace osprane::base
