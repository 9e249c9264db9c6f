// An unbounded many-producer, one-consumer queue with a timed wait: the
// AI-mask worker's jobs and the outcomes that come back from it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace osprane::engine::segment {

template <class T>
class Queue {
 public:
  // False once the queue is closed.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // No more values are accepted; a waiting receiver wakes up.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return take();
  }

  // The next value, waiting at most `limit`; none after the limit, or once
  // closed and drained (`closed()` tells the two apart).
  std::optional<T> receive_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [this] { return !items_.empty() || closed_; });
    return take();
  }

 private:
  std::optional<T> take() {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace osprane::engine::segment
