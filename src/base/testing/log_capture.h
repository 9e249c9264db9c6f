// Test support: collects the records written through the logging facade
// while it lives, in place of whatever logger was installed.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace osprane::testing {

class LogCapture final : public base::log::Logger {
 public:
  struct Entry {
    base::log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() : previous_(base::log::logger()) { base::log::set_logger(this); }
  ~LogCapture() override { base::log::set_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void log(base::log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({level, std::string(target), std::string(message)});
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The messages at one level, in order.
  std::vector<std::string> messages(base::log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Entry& e : entries_) {
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  base::log::Logger* previous_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace osprane::testing
