// The logging facade: records with a level, a target (a module path) and a
// message go to the one installed logger. Until one is installed, errors
// and warnings go to standard error as plain lines, so that developer tools
// and tests see them; the program installs its own logger at start-up.
#pragma once

#include <string_view>

namespace osprane::base::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(Level level, std::string_view target, std::string_view message) = 0;
};

// Keeps nothing (fuzz targets and benchmarks silence the log with it).
class DiscardLogger final : public Logger {
 public:
  bool enabled(Level, std::string_view) const override { return false; }
  void log(Level, std::string_view, std::string_view) override {}
};

// Installs `logger` for the whole process (nullptr goes back to standard
// error). The logger must outlive every record written while it is set.
void set_logger(Logger* logger);
Logger* logger();

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

}  // namespace osprane::base::log
