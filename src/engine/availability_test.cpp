#include "engine/availability.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"

namespace osprane::engine::availability {
namespace {

using namespace std::chrono_literals;

// A file system whose answers the test sets, with a clock the test moves.
struct FakeWorld {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<std::string, bool> files;
  int checks = 0;
  int notified = 0;
  bool hold = false;  // checks wait while set
  std::chrono::steady_clock::time_point now{};

  Availability make() {
    return Availability(
        [this](const std::string& path) {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return !hold; });
          ++checks;
          auto it = files.find(path);
          return it != files.end() && it->second;
        },
        [this] {
          std::lock_guard lock(mutex);
          return now;
        });
  }
  std::function<void()> notify() {
    return [this] {
      std::lock_guard lock(mutex);
      ++notified;
      changed.notify_all();
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  void wait_checks(int n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return checks >= n; }));
  }
  void wait_notified(int n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return notified >= n; }));
  }
  void advance(std::chrono::seconds s) {
    std::lock_guard lock(mutex);
    now += s;
  }
};

TEST(Availability, DirectModeAsksTheFileSystemEachTime) {
  osprane::testing::TempDir dir;
  const std::string present = (dir.path() / "a.jpg").string();
  std::ofstream(present) << "x";
  Availability a;
  EXPECT_EQ(a.exists(present), true);
  EXPECT_EQ(a.exists((dir.path() / "b.jpg").string()), false);
  EXPECT_TRUE(a.is_offline(""));
  EXPECT_TRUE(a.is_offline("/no/such/volume/x.raw"));
  EXPECT_FALSE(a.is_offline(present));
}

TEST(Availability, BackgroundModeAnswersFromTheCache) {
  FakeWorld world;
  world.files["/card/a.raw"] = true;
  Availability a = world.make();
  a.run_in_background(world.notify());
  {
    std::lock_guard lock(world.mutex);
    world.hold = true;
  }
  EXPECT_EQ(a.exists("/card/a.raw"), std::nullopt);
  EXPECT_FALSE(a.is_offline("/card/a.raw"));  // unknown is not offline
  world.release();
  world.wait_notified(1);
  EXPECT_EQ(world.checks, 1);  // queued once although asked twice
  EXPECT_EQ(a.exists("/card/a.raw"), true);

  // Within 15 seconds: no new check. At 15 seconds: the old answer, and a re-check.
  world.advance(14s);
  EXPECT_EQ(a.exists("/card/a.raw"), true);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(world.checks, 1);
  world.advance(1s);
  {
    std::lock_guard lock(world.mutex);
    world.files["/card/a.raw"] = false;  // the card is pulled
  }
  EXPECT_EQ(a.exists("/card/a.raw"), true);
  world.wait_notified(2);
  EXPECT_EQ(a.exists("/card/a.raw"), false);
  EXPECT_TRUE(a.is_offline("/card/a.raw"));

  // A re-check that finds the same answer does not notify.
  world.advance(15s);
  EXPECT_EQ(a.exists("/card/a.raw"), false);
  world.wait_checks(3);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(world.notified, 2);
}

}  // namespace
}  // namespace osprane::engine::availability
