// The task list of one engine session: long-running jobs (imports, exports,
// downloads, scans, merges) register here, report progress through their
// guard, and poll whether the user asked them to stop. Cancelling only
// raises a flag; the job decides when to stop. Dropping the guard ends the
// task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/declare.h"

namespace osprane::engine::activity {

// Longest label and detail line, in characters.
inline constexpr std::size_t MAX_TASK_TEXT = 200;

// What done and total count.
enum class Unit : std::uint8_t { Count = 0, Bytes = 1, Percent = 2 };

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// How a task can be cancelled: not at all, through a fresh flag, or through
// a flag the job's own workers already poll.
class TaskCancel {
 public:
  static TaskCancel none() { return TaskCancel(false, nullptr); }
  static TaskCancel fresh() { return TaskCancel(true, nullptr); }
  static TaskCancel shared(CancelFlag flag) { return TaskCancel(true, std::move(flag)); }

 private:
  friend class Activity;
  TaskCancel(bool cancellable, CancelFlag flag) : cancellable_(cancellable), flag_(std::move(flag)) {}
  bool cancellable_;
  CancelFlag flag_;
};

// A snapshot of one task, as published.
struct TaskInfo {
  std::uint64_t id = 0;
  std::string kind;
  std::string label;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  Unit unit = Unit::Count;
  std::string detail;
  bool cancellable = false;
  bool cancelling = false;
  std::uint64_t age_ms = 0;
  bool operator==(const TaskInfo&) const = default;
};

struct ActivityInner;

// One running task, shared by the list, its guard and handles.
class Entry {
 public:
  Entry(std::uint64_t id, std::string kind, std::string label, CancelFlag cancel);

  TaskInfo info() const;
  // Replaces the detail line with the text cut to 200 characters.
  void detail(std::string_view text);
  void set_cancellable(bool cancellable);

 private:
  friend class Activity;
  friend class TaskGuard;
  const std::uint64_t id_;
  const std::string kind_;
  const std::string label_;
  const std::chrono::steady_clock::time_point started_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<Unit> unit_{Unit::Count};
  mutable std::mutex detail_mutex_;
  std::string detail_;
  const CancelFlag cancel_;
  mutable std::mutex cancel_mutex_;
  bool cancellable_;
};

// Another thread's hold on a task: it may change whether it is cancellable.
class TaskHandle {
 public:
  explicit TaskHandle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  void set_cancellable(bool cancellable) { entry_->set_cancellable(cancellable); }
  void detail(std::string_view text) { entry_->detail(text); }

 private:
  std::shared_ptr<Entry> entry_;
};

class Activity;

// The job's handle on its task; ends the task when it goes.
class TaskGuard {
 public:
  TaskGuard(std::shared_ptr<ActivityInner> list, std::shared_ptr<Entry> entry)
      : list_(std::move(list)), entry_(std::move(entry)) {}
  TaskGuard(TaskGuard&&) noexcept = default;
  TaskGuard& operator=(TaskGuard&&) noexcept = delete;
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;
  ~TaskGuard();

  std::uint64_t id() const { return entry_->id_; }
  // Stores total, and done lowered to total when total is set and smaller.
  void progress(std::uint64_t done, std::uint64_t total);
  void detail(std::string_view text) { entry_->detail(text); }
  void set_unit(Unit unit) { entry_->unit_.store(unit, std::memory_order_relaxed); }
  void set_cancellable(bool cancellable) { entry_->set_cancellable(cancellable); }
  // The flag was raised (whether or not the task is still cancellable).
  bool is_cancelled() const;
  TaskHandle handle() const { return TaskHandle(entry_); }

 private:
  std::shared_ptr<ActivityInner> list_;
  std::shared_ptr<Entry> entry_;
};

struct ActivityInner {
  std::mutex mutex;
  std::vector<std::shared_ptr<Entry>> tasks;
  std::atomic<std::uint64_t> next{0};
};

// A cheap shared reference to one task list; all copies see the same list.
class Activity {
 public:
  Activity() : inner_(std::make_shared<ActivityInner>()) {}

  TaskGuard start(std::string_view kind, std::string_view label, TaskCancel cancel);
  // Every task, oldest first.
  std::vector<TaskInfo> list() const;
  // Tasks with a flag, cancellable and not yet cancelling, oldest first.
  std::vector<TaskInfo> running_cancellable() const;
  // "no task {id}" or "{label} can't be cancelled" when it cannot.
  std::expected<void, std::string> cancel(std::uint64_t id);
  // Raises the flag of every cancellable task; how many it flagged.
  std::size_t cancel_all();

 private:
  std::shared_ptr<ActivityInner> inner_;
};

// The first `characters` Unicode characters of UTF-8 text, never half of one.
std::string_view cut_characters(std::string_view text, std::size_t characters);

}  // namespace osprane::engine::activity

OSPRANE_JSON_DECLARE(osprane::engine::activity::Unit);
OSPRANE_JSON_DECLARE(osprane::engine::activity::TaskInfo);
