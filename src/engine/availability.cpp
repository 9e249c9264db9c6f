#include "engine/availability.h"

#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "base/thread_name.h"

namespace osprane::engine::availability {

bool fs_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

Availability::Availability() : Availability(fs_exists, [] { return std::chrono::steady_clock::now(); }) {}

Availability::Availability(Check check, Clock clock)
    : check_(std::make_shared<const Check>(std::move(check))), clock_(std::move(clock)) {}

void Availability::run_in_background(std::function<void()> notify) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(notify));
  std::lock_guard lock(state_->mutex);
  state_->notify = std::move(shared);
}

std::optional<bool> Availability::exists(const std::string& path) {
  std::unique_lock lock(state_->mutex);
  if (!state_->notify) {
    lock.unlock();
    return (*check_)(path);
  }
  const auto now = clock_();
  std::optional<bool> result;
  if (auto it = state_->answers.find(path); it != state_->answers.end()) {
    result = it->second.exists;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second.checked) < FRESH_FOR) return result;
  }
  if (state_->pending.contains(path)) return result;
  state_->pending.insert(path);
  state_->queue.push_back(path);
  if (state_->running) return result;
  state_->running = true;
  lock.unlock();
  try {
    std::thread(work, state_, check_, clock_).detach();
  } catch (const std::system_error&) {
    // The queued paths wait for the next question that starts a worker.
    std::lock_guard again(state_->mutex);
    state_->running = false;
  }
  return result;
}

void Availability::work(std::shared_ptr<State> state, std::shared_ptr<const Check> check, Clock clock) {
  base::set_thread_name("qv-availability");
  while (true) {
    std::string path;
    {
      std::lock_guard lock(state->mutex);
      if (state->queue.empty()) {
        state->running = false;
        return;
      }
      path = std::move(state->queue.front());
      state->queue.pop_front();
    }
    const bool found = (*check)(path);
    std::shared_ptr<const std::function<void()>> notify;
    {
      std::lock_guard lock(state->mutex);
      state->pending.erase(path);
      auto [it, fresh] = state->answers.try_emplace(path, Answer{found, clock()});
      const bool changed = fresh || it->second.exists != found;
      it->second = Answer{found, clock()};
      if (changed) notify = state->notify;
    }
    if (notify && *notify) (*notify)();
  }
}

}  // namespace osprane::engine::availability
