#include "engine/activity.h"

#include <algorithm>
#include <limits>

#include "base/format.h"
#include "json/record.h"

template <>
struct osprane::json::Describe<osprane::engine::activity::Unit> {
  using U = osprane::engine::activity::Unit;
  static constexpr std::string_view name = "Unit";
  static constexpr std::array variants = {
      variant(U::Count, "count", "Count"),
      variant(U::Bytes, "bytes", "Bytes"),
      variant(U::Percent, "percent", "Percent"),
  };
};
template <>
struct osprane::json::Describe<osprane::engine::activity::TaskInfo> {
  using T = osprane::engine::activity::TaskInfo;
  static constexpr std::string_view name = "TaskInfo";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("kind", &T::kind), field("label", &T::label), field("done", &T::done),
      field("total", &T::total), field("unit", &T::unit), field("detail", &T::detail),
      field("cancellable", &T::cancellable), field("cancelling", &T::cancelling), field("ageMs", &T::age_ms));
};

OSPRANE_JSON_DEFINE(osprane::engine::activity::Unit);
OSPRANE_JSON_DEFINE(osprane::engine::activity::TaskInfo);

namespace osprane::engine::activity {

std::string_view cut_characters(std::string_view text, std::size_t characters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == characters) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

Entry::Entry(std::uint64_t id, std::string kind, std::string label, CancelFlag cancel)
    : id_(id),
      kind_(std::move(kind)),
      label_(std::move(label)),
      started_(std::chrono::steady_clock::now()),
      cancel_(std::move(cancel)),
      cancellable_(cancel_ != nullptr) {}

TaskInfo Entry::info() const {
  TaskInfo info;
  info.id = id_;
  info.kind = kind_;
  info.label = label_;
  info.done = done_.load(std::memory_order_relaxed);
  info.total = total_.load(std::memory_order_relaxed);
  info.unit = unit_.load(std::memory_order_relaxed);
  {
    std::lock_guard lock(detail_mutex_);
    info.detail = detail_;
  }
  {
    std::lock_guard lock(cancel_mutex_);
    info.cancellable = cancel_ && cancellable_;
    info.cancelling = cancel_ && cancel_->load();
  }
  const auto age = std::chrono::steady_clock::now() - started_;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
  info.age_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  return info;
}

void Entry::detail(std::string_view text) {
  std::string cut(cut_characters(text, MAX_TASK_TEXT));
  std::lock_guard lock(detail_mutex_);
  detail_ = std::move(cut);
}

void Entry::set_cancellable(bool cancellable) {
  std::lock_guard lock(cancel_mutex_);
  cancellable_ = cancellable;
}

TaskGuard::~TaskGuard() {
  if (!list_ || !entry_) return;
  std::lock_guard lock(list_->mutex);
  std::erase_if(list_->tasks, [&](const std::shared_ptr<Entry>& e) { return e->id_ == entry_->id_; });
}

void TaskGuard::progress(std::uint64_t done, std::uint64_t total) {
  if (total != 0 && done > total) done = total;
  entry_->total_.store(total, std::memory_order_relaxed);
  entry_->done_.store(done, std::memory_order_relaxed);
}

bool TaskGuard::is_cancelled() const { return entry_->cancel_ && entry_->cancel_->load(); }

TaskGuard Activity::start(std::string_view kind, std::string_view label, TaskCancel cancel) {
  std::uint64_t id = inner_->next.load();
  // The id saturates rather than wrapping to a used one.
  while (id != std::numeric_limits<std::uint64_t>::max() && !inner_->next.compare_exchange_weak(id, id + 1)) {
  }
  id = id == std::numeric_limits<std::uint64_t>::max() ? id : id + 1;
  CancelFlag flag;
  if (cancel.cancellable_) flag = cancel.flag_ ? cancel.flag_ : std::make_shared<std::atomic<bool>>(false);
  auto entry = std::make_shared<Entry>(id, std::string(kind), std::string(cut_characters(label, MAX_TASK_TEXT)),
                                       std::move(flag));
  {
    std::lock_guard lock(inner_->mutex);
    inner_->tasks.push_back(entry);
  }
  return TaskGuard(inner_, std::move(entry));
}

std::vector<TaskInfo> Activity::list() const {
  std::lock_guard lock(inner_->mutex);
  std::vector<TaskInfo> out;
  out.reserve(inner_->tasks.size());
  for (const auto& e : inner_->tasks) out.push_back(e->info());
  return out;
}

std::vector<TaskInfo> Activity::running_cancellable() const {
  std::vector<TaskInfo> out;
  for (TaskInfo& info : list())
    if (info.cancellable && !info.cancelling) out.push_back(std::move(info));
  return out;
}

std::expected<void, std::string> Activity::cancel(std::uint64_t id) {
  std::lock_guard lock(inner_->mutex);
  auto it = std::find_if(inner_->tasks.begin(), inner_->tasks.end(), [&](const auto& e) { return e->id_ == id; });
  if (it == inner_->tasks.end()) return std::unexpected(base::format("no task {}", id));
  Entry& e = **it;
  std::lock_guard cancel_lock(e.cancel_mutex_);
  if (e.cancel_ && e.cancellable_) {
    e.cancel_->store(true);
    return {};
  }
  return std::unexpected(base::format("{} can't be cancelled", e.label_));
}

std::size_t Activity::cancel_all() {
  std::lock_guard lock(inner_->mutex);
  std::size_t flagged = 0;
  for (const auto& e : inner_->tasks) {
    std::lock_guard cancel_lock(e->cancel_mutex_);
    if (e->cancel_ && e->cancellable_) {
      e->cancel_->store(true);
      ++flagged;
    }
  }
  return flagged;
}

}  // namespace osprane::engine::activity
