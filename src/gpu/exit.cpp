#include "gpu/exit.h"

#include <limits>

namespace osprane::gpu::exit {

Work::~Work() {
  if (gate_) gate_->leave();
}

std::optional<Work> Gate::enter() {
  std::lock_guard lock(mutex_);
  if (shutting_down_) return std::nullopt;
  if (active_ < std::numeric_limits<std::size_t>::max()) ++active_;
  return Work(this);
}

void Gate::leave() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake = active_ <= 1;
    if (active_ > 0) --active_;
  }
  if (wake) idle_.notify_all();
}

void Gate::begin_shutdown() {
  std::lock_guard lock(mutex_);
  shutting_down_ = true;
}

bool Gate::shutting_down() const {
  std::lock_guard lock(mutex_);
  return shutting_down_;
}

std::size_t Gate::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool Gate::wait_idle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  while (true) {
    if (active_ == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    idle_.wait_until(lock, deadline);
  }
}

Gate& gate() {
  static Gate g;
  return g;
}

std::optional<Work> enter() { return gate().enter(); }
bool wait_idle(std::chrono::milliseconds limit) { return gate().wait_idle(limit); }

}  // namespace osprane::gpu::exit
