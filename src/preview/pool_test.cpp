#include "preview/pool.h"

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/log.h"

namespace osprane::preview {
namespace {

using Pool = JobPool<int, int>;
using namespace std::chrono_literals;

// A job that waits until the test opens the gate.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<void> entered;
  std::shared_future<void> entered_f = entered.get_future().share();
};

std::vector<int> collect(Pool& pool, std::size_t n) {
  std::vector<int> values;
  while (values.size() < n) {
    auto done = pool.recv_for(5s);
    if (!done) break;
    values.push_back(done->result.value_or(-1));
  }
  return values;
}

TEST(JobPool, SameSlotReplacesTheWaitingRequest) {
  Pool pool(1);
  Gate gate;
  pool.submit(0, 0, 1, [&] {
    gate.entered.set_value();
    gate.opened.wait();
    return 0;
  });
  gate.entered_f.wait();
  auto tracker = std::make_shared<int>(0);
  pool.submit(1, 1, 1, [t = tracker] { return 1; });
  pool.submit(1, 2, 1, [] { return 2; });
  EXPECT_EQ(tracker.use_count(), 1);  // the first request was destroyed unrun
  gate.open.set_value();
  EXPECT_EQ(collect(pool, 2), (std::vector<int>{0, 2}));
  EXPECT_EQ(pool.recv_for(50ms), std::nullopt);
}

TEST(JobPool, NewestFirstAmongEqualPriorities) {
  Pool pool(1);
  Gate gate;
  pool.submit(0, 0, 9, [&] {
    gate.entered.set_value();
    gate.opened.wait();
    return 0;
  });
  gate.entered_f.wait();
  pool.submit(1, 0, 1, [] { return 1; });
  pool.submit(2, 0, 1, [] { return 2; });
  pool.submit(3, 0, 1, [] { return 3; });
  pool.submit(4, 0, 5, [] { return 4; });
  gate.open.set_value();
  EXPECT_EQ(collect(pool, 5), (std::vector<int>{0, 4, 3, 2, 1}));
}

TEST(JobPool, ARunningSlotWaitsWhileOthersRun) {
  Pool pool(2);
  Gate gate;
  pool.submit(7, 0, 1, [&] {
    gate.entered.set_value();
    gate.opened.wait();
    return 70;
  });
  gate.entered_f.wait();
  pool.submit(7, 1, 100, [] { return 71; });  // same slot, highest priority: waits
  pool.submit(8, 2, 1, [] { return 80; });
  auto first = pool.recv_for(5s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->result.value(), 80);
  gate.open.set_value();
  EXPECT_EQ(collect(pool, 2), (std::vector<int>{70, 71}));
}

std::multiset<std::string> thread_names_of_this_process() {
  std::multiset<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(in, name);
    names.insert(name);
  }
  ::closedir(d);
  return names;
}

TEST(JobPool, WorkerCountsAndNames) {
  EXPECT_EQ(Pool(0).worker_count(), 1u);
  Pool pool(12);
  EXPECT_EQ(pool.worker_count(), 6u);
  EXPECT_TRUE(pool.live_threads().empty());  // nothing starts before the first job
  pool.submit(0, 0, 0, [] { return 0; });
  EXPECT_EQ(collect(pool, 1).size(), 1u);
  // Workers name themselves as they start, in any order: wait for them.
  const auto all_named = [](const std::multiset<std::string>& n) {
    for (int i = 0; i < 6; ++i)
      if (n.count("qv-job-" + std::to_string(i)) == 0) return false;
    return true;
  };
  auto names = thread_names_of_this_process();
  for (int i = 0; i < 500 && !all_named(names); ++i) {
    std::this_thread::sleep_for(10ms);
    names = thread_names_of_this_process();
  }
  std::string all;
  for (const auto& n : names) all += n + ",";
  for (int i = 0; i < 6; ++i) EXPECT_EQ(names.count("qv-job-" + std::to_string(i)), 1u) << i << " " << all;
  EXPECT_EQ(names.count("qv-job-6"), 0u);
  EXPECT_EQ(pool.live_threads().size(), 6u);
}

TEST(JobPool, ThrowingJobsBecomeFailedResultsAndWorkersCarryOn) {
  std::mutex errors_mutex;
  std::vector<std::string> errors;
  auto previous = base::set_log_sink(
      [&](base::LogLevel, std::string_view, std::string_view m) {
        std::lock_guard lock(errors_mutex);
        errors.push_back(std::string(m));
      },
      base::LogLevel::Error);
  {
    Pool pool(2);
    for (int i = 0; i < 100; ++i) {
      pool.submit(i, static_cast<std::uint64_t>(i), 1, [i]() -> int {
        if (i % 2) throw std::runtime_error("bad pixel");
        throw 7;
      });
    }
    int failed = 0;
    for (int i = 0; i < 100; ++i) {
      auto done = pool.recv_for(5s);
      ASSERT_TRUE(done.has_value());
      ASSERT_FALSE(done->result.has_value());
      failed++;
      const std::string expected = done->key % 2 ? "the job failed unexpectedly: bad pixel"
                                                 : "the job failed unexpectedly: unknown panic";
      EXPECT_EQ(done->result.error(), expected);
    }
    EXPECT_EQ(failed, 100);
    pool.submit(1000, 5, 1, [] { return 42; });
    auto plain = pool.recv_for(5s);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->result.value(), 42);
    EXPECT_EQ(pool.live_threads().size(), 2u);
  }
  base::set_log_sink(previous);
  EXPECT_EQ(errors.size(), 100u);
}

TEST(JobPool, StopDropsQueuedJobsAndReportsLateOnes) {
  std::vector<std::string> warnings;
  auto previous = base::set_log_sink(
      [&](base::LogLevel, std::string_view, std::string_view m) { warnings.push_back(std::string(m)); },
      base::LogLevel::Warn);
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto queued = std::make_shared<int>(0);
  {
    Pool pool(1);
    std::promise<void> entered;
    pool.submit(0, 0, 1, [&entered, released] {
      entered.set_value();
      released.wait();
      return 0;
    });
    entered.get_future().wait();
    pool.submit(1, 0, 1, [q = queued] { return 1; });
    EXPECT_FALSE(pool.shutdown(100ms));
    EXPECT_EQ(queued.use_count(), 1);
    pool.submit(2, 0, 1, [q = queued] { return 2; });  // stopped: destroyed at once
    EXPECT_EQ(queued.use_count(), 1);
  }
  release->set_value();  // the detached worker finishes on its own
  base::set_log_sink(previous);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "job pool: 1 job(s) still running after 100ms; not waiting for them");
  EXPECT_EQ(pool_detail::short_duration(2s), "2s");
  EXPECT_EQ(pool_detail::short_duration(1500ms), "1.5s");
}

TEST(JobPool, AJobMayStopItsOwnPool) {
  Pool pool(1);
  std::atomic<bool> stopped_in_time{false};
  pool.submit(0, 0, 1, [&] {
    stopped_in_time = pool.shutdown(1s);
    return 9;
  });
  auto done = pool.recv_for(5s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->result.value(), 9);
  EXPECT_TRUE(stopped_in_time);
  pool.submit(1, 0, 1, [] { return 10; });  // stopped: never runs
  EXPECT_EQ(pool.recv_for(100ms), std::nullopt);
}

}  // namespace
}  // namespace osprane::preview
