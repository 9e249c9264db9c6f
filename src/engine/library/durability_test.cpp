// No acknowledged change is lost: a writer killed with SIGKILL at random
// points of its commits, and a change log whose appends fail.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "base/testing/rounds.h"
#include "catalog/mem_store.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "engine/testing/switched_store.h"

namespace osprane::engine {
namespace {

namespace fs = std::filesystem;

constexpr int kCommits = 10;
const int kRuns = ::osprane::testing::rounds(200, 60);

// The child: opens the library, makes kCommits persisted changes and
// reports each one whose persist returned with one byte on `acks`.
[[noreturn]] void writer(const fs::path& dir, int acks, int start) {
  Session s;
  if (!s.open_library(dir, false)) _exit(2);
  const std::size_t before = s.catalog.photos().size();
  char go = 1;
  if (::write(start, &go, 1) != 1) _exit(3);
  for (int i = 0; i < kCommits; ++i) {
    const PhotoId id = static_cast<PhotoId>(before + static_cast<std::size_t>(i) + 1);
    if (!s.apply_system(catalog::Op(catalog::ops::AddPhoto{fixtures::plain_photo(id)}))) _exit(4);
    if (!s.persist()) _exit(5);
    char ack = 1;
    if (::write(acks, &ack, 1) != 1) _exit(6);
  }
  _exit(0);
}

TEST(LibraryDurability, SigkillAtRandomPointsLosesNoAcknowledgedChange) {
  const fs::path root = fs::temp_directory_path() / ("osprane-crash-" + std::to_string(getpid()));
  fs::remove_all(root);
  std::mt19937 random(20261217);
  std::uint64_t killed_mid_way = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Half the runs start from a library that already holds changes.
    const fs::path dir = root / std::to_string(run / 2);
    std::size_t before_run = 0;
    if (library::is_library(dir)) {
      auto journal = catalog::Journal::open(std::make_unique<catalog::FsStore>(dir));
      ASSERT_TRUE(journal);
      before_run = journal->catalog.photos().size();
    }
    int acks[2];
    int start[2];
    ASSERT_EQ(::pipe(acks), 0);
    ASSERT_EQ(::pipe(start), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acks[0]);
      ::close(start[0]);
      writer(dir, acks[1], start[1]);
    }
    ::close(acks[1]);
    ::close(start[1]);
    char go = 0;
    const bool started = ::read(start[0], &go, 1) == 1;
    if (started) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::size_t acknowledged = 0;
    char buffer[64];
    for (ssize_t n; (n = ::read(acks[0], buffer, sizeof buffer)) > 0;) acknowledged += static_cast<std::size_t>(n);
    ::close(acks[0]);
    ::close(start[0]);
    ASSERT_TRUE(started || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "run " << run;
    if (WIFSIGNALED(status) && acknowledged < kCommits) ++killed_mid_way;

    // Every change whose persist returned is there after reopening.
    Session reopened;
    auto opened = reopened.open_library(dir, false);
    ASSERT_TRUE(opened) << opened.error().display();
    const std::size_t photos = reopened.catalog.photos().size();
    ASSERT_GE(photos, before_run + acknowledged) << "run " << run;
    for (PhotoId id = 1; id <= photos; ++id) ASSERT_TRUE(reopened.catalog.photo(id)) << "photo " << id;
    EXPECT_EQ(std::count_if(fs::directory_iterator(dir), fs::directory_iterator(),
                            [](const auto& e) { return e.path().extension() == ".tmp"; }),
              0);
  }
  EXPECT_GT(killed_mid_way, 0u);
  fs::remove_all(root);
}

TEST(LibraryDurability, FailingAppendsRetryEveryTwoSecondsAndTheClosingSnapshotKeepsTheQueue) {
  auto folder = std::make_shared<catalog::MemFolder>();
  auto failing = std::make_shared<bool>(true);
  auto log = std::make_unique<fixtures::SwitchedStore>(folder, failing);
  fixtures::SwitchedStore* store = log.get();
  Session s;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  s.monotonic = [&now] { return now; };
  LibraryStores stores{"/mem", std::move(log), std::make_unique<catalog::MemStore>(folder), false};
  std::optional<catalog::LibraryLock> no_lock;
  ASSERT_TRUE(s.open_stores(std::move(stores), false, no_lock));

  ASSERT_TRUE(s.apply_system(catalog::Op(catalog::ops::AddPhoto{fixtures::plain_photo(1)})));
  auto failed = s.persist();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "saved in memory but not written to disk: catalog storage: No space left on device; Pellora will retry");
  ASSERT_TRUE(s.unsaved().has_value());
  EXPECT_EQ(s.unsaved()->first, 1u);
  ASSERT_TRUE(s.apply_system(catalog::Op(catalog::ops::AddPhoto{fixtures::plain_photo(2)})));
  const int tried = store->appends;
  // Frames within two seconds try nothing; after them, one try.
  now += std::chrono::milliseconds(1999);
  s.persist_if_dirty();
  EXPECT_EQ(store->appends, tried);
  now += std::chrono::milliseconds(2);
  s.persist_if_dirty();
  EXPECT_EQ(store->appends, tried + 1);
  EXPECT_EQ(s.unsaved()->first, 2u);

  // Closing writes a snapshot that holds the queued changes.
  ASSERT_TRUE(s.close_library());
  EXPECT_FALSE(s.unsaved().has_value());
  EXPECT_TRUE(s.applied_ops.empty());
  auto reopened = catalog::Journal::open(std::make_unique<catalog::MemStore>(folder));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->catalog.photos().size(), 2u);

  // Writing works again: the queue goes out in order and the state clears.
  ASSERT_TRUE(s.apply_system(catalog::Op(catalog::ops::AddPhoto{fixtures::plain_photo(3)})));
  (void)s.persist();
  *failing = false;
  now += std::chrono::seconds(3);
  s.persist_if_dirty();
  EXPECT_FALSE(s.unsaved().has_value());
  EXPECT_FALSE(s.library->last_error.has_value());
}

}  // namespace
}  // namespace osprane::engine
