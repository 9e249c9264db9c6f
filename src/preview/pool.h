// The render-job pool: up to six worker threads run jobs in priority order
// and hand each result back over a channel. The highest-priority runnable
// job runs next (the newest request among equals), at most one job per
// slot runs at a time, and a newer request for a slot replaces an older one
// still waiting. A job that throws becomes a failed result: its worker
// carries on, so the pool never shrinks.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "preview/channel.h"

namespace osprane::preview {

inline constexpr std::size_t MAX_POOL_WORKERS = 6;

namespace pool_detail {
inline constexpr std::string_view kTarget = "osprane_preview::pool";
// "2s", "250ms", "1.5s".
std::string short_duration(std::chrono::milliseconds d);
// The message of the exception in flight.
std::string current_exception_message();
}  // namespace pool_detail

template <class S, class F>
class JobPool {
 public:
  using Job = std::move_only_function<F()>;

  struct Done {
    S slot;
    std::uint64_t key = 0;
    // The job's value, or "the job failed unexpectedly: {message}".
    std::expected<F, std::string> result;
    double milliseconds = 0.0;
  };

  // 0 workers becomes 1, more than 6 becomes 6. No thread starts yet.
  explicit JobPool(std::size_t workers)
      : workers_(std::clamp<std::size_t>(workers, 1, MAX_POOL_WORKERS)), shared_(std::make_shared<Shared>()) {
    auto [sender, receiver] = make_channel<Done>();
    results_sender_ = std::move(sender);
    results_.emplace(std::move(receiver));
  }
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;
  ~JobPool() {
    if (!stopped_.load()) stop(std::chrono::seconds(2));
  }

  std::size_t worker_count() const { return workers_; }

  void submit(const S& slot, std::uint64_t key, std::uint32_t priority, Job job) {
    if (stopped_.load()) return;  // the job is destroyed unrun
    if (!started_) start();
    const std::uint64_t sequence = ++last_sequence_;
    std::vector<Entry> superseded;
    {
      std::lock_guard lock(shared_->queue_mutex);
      auto& q = shared_->queue;
      for (std::size_t i = 0; i < q.size();) {
        if (q[i].slot == slot) {
          superseded.push_back(std::move(q[i]));
          q[i] = std::move(q.back());
          q.pop_back();
        } else {
          ++i;
        }
      }
      q.push_back(Entry{slot, std::move(job), key, sequence, priority});
    }
    shared_->work.notify_one();
  }

  // Keeps the waiting entries for which `keep(slot, key, priority)` is true.
  template <class Keep>
  void reprioritize(Keep&& keep) {
    std::vector<Entry> dropped;
    std::lock_guard lock(shared_->queue_mutex);
    auto& q = shared_->queue;
    for (std::size_t i = 0; i < q.size();) {
      if (!keep(q[i].slot, q[i].key, q[i].priority)) {
        dropped.push_back(std::move(q[i]));
        q[i] = std::move(q.back());
        q.pop_back();
      } else {
        ++i;
      }
    }
  }

  // A result without waiting: a held-back one first.
  std::optional<Done> try_recv() {
    if (held_) return std::exchange(held_, std::nullopt);
    return results_ ? results_->try_recv() : std::nullopt;
  }
  template <class Rep, class Period>
  std::optional<Done> recv_for(std::chrono::duration<Rep, Period> limit) {
    if (held_) return std::exchange(held_, std::nullopt);
    return results_ ? results_->recv_for(limit) : std::nullopt;
  }
  // Keeps one result for the next collection.
  void hold_back(Done done) { held_ = std::move(done); }

  // Marks the pool stopped and waits for the workers at most `limit`; true
  // when every worker ended within it. A job may call it on its own pool:
  // its worker is neither waited for nor joined.
  bool shutdown(std::chrono::milliseconds limit) {
    stopped_ = true;
    return stop(limit);
  }

  // Thread ids of the live workers (for tests and reports).
  std::vector<std::thread::id> live_threads() const {
    std::lock_guard lock(shared_->threads_mutex);
    return shared_->threads;
  }

 private:
  struct Entry {
    S slot;
    Job job;
    std::uint64_t key;
    std::uint64_t sequence;
    std::uint32_t priority;
  };
  struct Shared {
    std::condition_variable work;
    std::condition_variable ended;
    std::mutex queue_mutex;
    std::vector<Entry> queue;
    std::mutex running_mutex;
    std::vector<S> running;
    mutable std::mutex threads_mutex;
    std::vector<std::thread::id> threads;
    bool stopping = false;  // written and read under queue_mutex
  };

  void start() {
    started_ = true;
    std::lock_guard lock(shared_->threads_mutex);
    for (std::size_t i = 0; i < workers_; ++i) {
      try {
        std::thread t(worker, shared_, results_sender_, i);
        shared_->threads.push_back(t.get_id());
        handles_.push_back(std::move(t));
      } catch (const std::exception& e) {
        base::log_error(pool_detail::kTarget, base::format("job pool: worker {} could not start: {}", i, e.what()));
      }
    }
  }

  static void worker(std::shared_ptr<Shared> shared, Sender<Done> results, std::size_t index) {
    base::set_thread_name(base::format("qv-job-{}", index));
    struct Ended {
      Shared& s;
      ~Ended() {
        {
          std::lock_guard lock(s.threads_mutex);
          std::erase(s.threads, std::this_thread::get_id());
        }
        s.ended.notify_all();
      }
    } ended{*shared};
    while (true) {
      std::optional<Entry> taken;
      {
        std::unique_lock lock(shared->queue_mutex);
        std::optional<std::size_t> chosen;
        while (true) {
          if (shared->stopping) return;
          chosen = choose(*shared);
          if (chosen) break;
          shared->work.wait(lock);
        }
        auto& q = shared->queue;
        taken.emplace(std::move(q[*chosen]));
        if (*chosen + 1 != q.size()) q[*chosen] = std::move(q.back());
        q.pop_back();
        std::lock_guard running(shared->running_mutex);
        shared->running.push_back(taken->slot);
      }
      Entry& entry = *taken;
      struct Free {
        Shared& s;
        const S& slot;
        ~Free() {
          {
            std::lock_guard queue(s.queue_mutex);
            std::lock_guard running(s.running_mutex);
            auto it = std::find(s.running.begin(), s.running.end(), slot);
            if (it != s.running.end()) s.running.erase(it);
          }
          s.work.notify_all();
        }
      };
      std::optional<Done> done;
      bool receiver_gone = false;
      {
        Free free{*shared, entry.slot};
        const auto begun = std::chrono::steady_clock::now();
        std::expected<F, std::string> result = run(entry.job);
        entry.job = nullptr;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
        receiver_gone = results.send(Done{entry.slot, entry.key, std::move(result), ms}).has_value();
      }
      if (receiver_gone) return;
    }
  }

  // Among waiting entries whose slot is not running: the highest priority,
  // then the highest sequence number. Called with the queue lock held.
  static std::optional<std::size_t> choose(Shared& s) {
    std::lock_guard running(s.running_mutex);
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < s.queue.size(); ++i) {
      const Entry& e = s.queue[i];
      if (std::find(s.running.begin(), s.running.end(), e.slot) != s.running.end()) continue;
      if (!best || e.priority > s.queue[*best].priority ||
          (e.priority == s.queue[*best].priority && e.sequence > s.queue[*best].sequence))
        best = i;
    }
    return best;
  }

  static std::expected<F, std::string> run(Job& job) {
    try {
      return job();
    } catch (...) {
      std::string text = "the job failed unexpectedly: " + pool_detail::current_exception_message();
      base::log_error(pool_detail::kTarget, "job pool: " + text);
      return std::unexpected(std::move(text));
    }
  }

  bool stop(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Entry> dropped;
    {
      std::lock_guard lock(shared_->queue_mutex);
      shared_->stopping = true;
      dropped.swap(shared_->queue);
    }
    shared_->work.notify_all();
    dropped.clear();
    const auto me = std::this_thread::get_id();
    const auto others_left = [&] {
      return std::any_of(shared_->threads.begin(), shared_->threads.end(), [&](auto id) { return id != me; });
    };
    std::vector<std::thread::id> late;
    {
      std::unique_lock lock(shared_->threads_mutex);
      shared_->ended.wait_until(lock, deadline, [&] { return !others_left(); });
      for (auto id : shared_->threads)
        if (id != me) late.push_back(id);
    }
    for (std::thread& t : handles_) {
      if (!t.joinable()) continue;
      if (t.get_id() == me || std::find(late.begin(), late.end(), t.get_id()) != late.end()) t.detach();
      else t.join();
    }
    handles_.clear();
    if (!late.empty()) {
      base::log_warn(pool_detail::kTarget,
                     base::format("job pool: {} job(s) still running after {}; not waiting for them", late.size(),
                                  pool_detail::short_duration(limit)));
    }
    return late.empty();
  }

  std::size_t workers_;
  std::shared_ptr<Shared> shared_;
  Sender<Done> results_sender_;
  std::optional<Receiver<Done>> results_;
  std::optional<Done> held_;
  std::vector<std::thread> handles_;
  std::uint64_t last_sequence_ = 0;
  bool started_ = false;
  std::atomic<bool> stopped_{false};
};

}  // namespace osprane::preview
