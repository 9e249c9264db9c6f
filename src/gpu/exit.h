// The shutdown gate: every piece of GPU work holds a guard, none is given out
// once shutdown has begun, and the quitting shell waits a bounded time for
// the guards to come back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace osprane::gpu::exit {

class Gate;

// One unit of GPU work in flight.
class Work {
 public:
  Work(Work&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
  Work& operator=(Work&&) = delete;
  Work(const Work&) = delete;
  ~Work();

 private:
  friend class Gate;
  explicit Work(Gate* gate) : gate_(gate) {}
  Gate* gate_;
};

class Gate {
 public:
  std::optional<Work> enter();
  void begin_shutdown();
  bool shutting_down() const;
  // True when no guard is active, false when the limit passed first.
  bool wait_idle(std::chrono::milliseconds limit);
  std::size_t active() const;

 private:
  friend class Work;
  void leave();
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool shutting_down_ = false;
  std::size_t active_ = 0;
};

// The process's gate.
Gate& gate();
std::optional<Work> enter();
bool wait_idle(std::chrono::milliseconds limit);

}  // namespace osprane::gpu::exit
