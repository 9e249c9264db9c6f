// Log lines of the program: a level, a target naming the module that speaks
// and the text. One process-wide sink receives every line; tests swap in a
// capturing sink to check what was said.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::base {

enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug };

// "ERROR", "WARN", "INFO", "DEBUG".
std::string_view level_name(LogLevel level);

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view text)>;

// Sends one line to the current sink. Without a sink set, warnings and errors
// go to standard error as "LEVEL target: text".
void log(LogLevel level, std::string_view target, std::string_view text);

// Replaces the sink (an empty one restores the default) and returns the old one.
LogSink set_log_sink(LogSink sink);

struct LogRecord {
  LogLevel level;
  std::string target;
  std::string text;
  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// Collects every line logged while it lives (from any thread), then puts
// the previous sink back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // The texts of the lines of `target` (all targets when empty).
  std::vector<std::string> texts(std::string_view target = {}) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  LogSink previous_;
};

}  // namespace osprane::base
