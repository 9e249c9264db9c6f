// Whether a photo's original file can be reached. Disks come and go and a
// file-system question can hang on a vanished network volume, while the
// interface asks every frame for many photos: once switched to background
// checking, every answer comes from a cache of earlier answers, unknown or
// stale paths are checked by one worker thread, and a callback says when an
// answer arrived or changed.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace osprane::engine::availability {

// An answer stays fresh this long.
inline constexpr std::chrono::seconds FRESH_FOR{15};

// True when the file system reports the path's metadata, following links.
bool fs_exists(const std::string& path);

class Availability {
 public:
  using Check = std::function<bool(const std::string&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Availability();
  // Another check and clock, for tests.
  Availability(Check check, Clock clock);

  // Yes, no or unknown (not yet checked in background mode).
  std::optional<bool> exists(const std::string& path);
  // True exactly when exists answers no.
  bool is_offline(const std::string& path) { return exists(path) == false; }
  // From now on answers come from the cache; `notify` runs on the worker
  // thread when an answer arrives or changes.
  void run_in_background(std::function<void()> notify);

 private:
  struct Answer {
    bool exists;
    std::chrono::steady_clock::time_point checked;
  };
  struct State {
    std::mutex mutex;
    std::deque<std::string> queue;
    std::unordered_map<std::string, Answer> answers;
    std::unordered_set<std::string> pending;
    bool running = false;
    std::shared_ptr<const std::function<void()>> notify;
  };
  static void work(std::shared_ptr<State> state, std::shared_ptr<const Check> check, Clock clock);

  std::shared_ptr<const Check> check_;
  Clock clock_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace osprane::engine::availability
