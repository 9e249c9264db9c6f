// Test support: collects every record logged while it lives (from any
// thread, at every level), in place of whatever sink was installed, and puts
// the previous sink back when it goes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace osprane::testing {

class LogCapture {
 public:
  struct Record {
    base::LogLevel level;
    std::string target;
    std::string message;
    friend bool operator==(const Record&, const Record&) = default;
  };

  LogCapture()
      : previous_(base::set_log_sink(
            [this](base::LogLevel level, std::string_view target, std::string_view message) {
              std::lock_guard lock(mutex_);
              records_.push_back({level, std::string(target), std::string(message)});
            },
            base::LogLevel::Trace)) {}
  ~LogCapture() { base::set_log_sink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // The messages of one target (every target when empty), in order.
  std::vector<std::string> messages(std::string_view target = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Record& r : records_) {
      if (target.empty() || r.target == target) out.push_back(r.message);
    }
    return out;
  }
  // The messages at one level, in order.
  std::vector<std::string> messages_at(base::LogLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Record& r : records_) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  base::LogSink previous_;
};

}  // namespace osprane::testing
