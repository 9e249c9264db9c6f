#include "catalog/journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/shared_data.h"
#include "catalog/testing/journal_fixture.h"

namespace osprane::catalog {
namespace {

using namespace fixture;
using Level = base::LogLevel;
using Files = std::map<std::string, std::string>;

struct Library {
  std::shared_ptr<MemFolder> folder = std::make_shared<MemFolder>();
  std::optional<Journal> journal;
  Catalog catalog;

  Library() { reopen(); }
  void reopen() {
    journal.reset();
    auto opened = open_folder(folder);
    if (!opened) throw std::runtime_error(opened.error().display());
    journal.emplace(std::move(opened->journal));
    catalog = std::move(opened->catalog);
  }
  // Applies and appends one batch.
  CatalogResult<void> change(std::vector<Op> batch) {
    for (const Op& op : batch) {
      if (auto r = catalog.apply(op); !r) throw std::runtime_error(r.error().display());
    }
    return journal->append(batch);
  }
  std::string log() const { return folder->file("catalog.log").value_or(""); }
};

std::vector<Op> browsed_batch(int first, int count) {
  std::vector<Op> out;
  for (int i = 0; i < count; ++i) out.push_back(set_browsed("/b/" + std::to_string(first + i), "t"));
  return out;
}

TEST(JournalAppend, NumbersBatchesInOrder) {
  Library lib;
  ASSERT_TRUE(lib.change(browsed_batch(0, 10)));
  ASSERT_EQ(lib.journal->seq(), 10u);
  const PersistStats before = lib.journal->stats();
  const std::string log_before = lib.log();
  ASSERT_TRUE(lib.journal->append({}));
  EXPECT_EQ(lib.log(), log_before);
  EXPECT_EQ(lib.journal->stats().appends, before.appends);

  ASSERT_TRUE(lib.change(browsed_batch(10, 3)));
  ASSERT_TRUE(lib.change(browsed_batch(13, 2)));
  EXPECT_EQ(lib.journal->seq(), 15u);
  EXPECT_EQ(lib.journal->stats().appends, before.appends + 2);
  EXPECT_EQ(lib.journal->log_records(), 15u);
  EXPECT_EQ(lib.journal->log_bytes(), lib.log().size());
  const std::string log = lib.log();
  EXPECT_NE(log.find("{\"seq\":11,"), std::string::npos);
  EXPECT_NE(log.find("{\"seq\":15,"), std::string::npos);
  EXPECT_GE(lib.journal->stats().max_append_ms, lib.journal->stats().last_append_ms);
}

TEST(JournalAppend, FailedAppendIsCutBackAndRetriedUnderTheSameNumbers) {
  Library lib;
  ASSERT_TRUE(lib.change(browsed_batch(0, 2)));
  const std::string before = lib.log();
  // The write takes half the bytes and fails for lack of space.
  lib.folder->set_fault({MemFault::Kind::NoSpace, lib.folder->steps() + 1});
  const std::vector<Op> batch = browsed_batch(2, 3);
  auto failed = lib.journal->append(batch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "catalog storage: No space left on device");
  EXPECT_EQ(lib.log(), before);
  EXPECT_EQ(lib.journal->seq(), 2u);
  EXPECT_FALSE(lib.journal->cut_back_pending());
  ASSERT_TRUE(lib.journal->append(batch));
  EXPECT_EQ(lib.log(), before + line(3, batch[0]) + line(4, batch[1]) + line(5, batch[2]));

}

TEST(JournalAppend, PendingCutBack) {
  Library lib;
  ASSERT_TRUE(lib.change(browsed_batch(0, 1)));
  const std::string good = lib.log();
  osprane::testing::LogCapture log;
  // The write takes half its bytes, and the cut-back's open fails too.
  lib.folder->set_fault({MemFault::Kind::NoSpace, lib.folder->steps() + 1, 2});
  ASSERT_FALSE(lib.journal->append(browsed_batch(1, 1)));
  EXPECT_TRUE(lib.journal->cut_back_pending());
  EXPECT_GT(lib.log().size(), good.size());
  EXPECT_EQ(log.messages_at(Level::Error),
            std::vector<std::string>{"catalog: can't cut the log back after a failed append: Input/output error"});
  // The next append truncates first; when that fails, nothing is written.
  const std::string torn = lib.log();
  lib.folder->set_fault({MemFault::Kind::Eio, lib.folder->steps() + 1});
  auto refused = lib.journal->append(browsed_batch(1, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(lib.log(), torn);
  EXPECT_TRUE(lib.journal->cut_back_pending());
  lib.folder->set_fault({});
  const std::vector<Op> batch = browsed_batch(1, 1);
  ASSERT_TRUE(lib.journal->append(batch));
  EXPECT_FALSE(lib.journal->cut_back_pending());
  EXPECT_EQ(lib.log(), good + line(2, batch[0]));
}

TEST(JournalSnapshot, SynchronousSnapshotCoversUnloggedRecords) {
  Library lib;
  ASSERT_TRUE(lib.change(browsed_batch(0, 40)));
  for (const Op& op : browsed_batch(40, 3)) ASSERT_TRUE(lib.catalog.apply(op));
  ASSERT_TRUE(lib.journal->snapshot_with_unlogged(lib.catalog, 3));
  EXPECT_EQ(lib.journal->seq(), 43u);
  EXPECT_EQ(lib.journal->snapshot_seq(), 43u);
  EXPECT_EQ(lib.log(), "");
  EXPECT_EQ(lib.journal->log_records(), 0u);
  const PersistStats st = lib.journal->stats();
  EXPECT_EQ(st.snapshots, 1u);
  EXPECT_FALSE(st.last_snapshot.background);
  EXPECT_EQ(st.last_snapshot.blocking_ms, st.last_snapshot.total_ms);
  EXPECT_EQ(st.last_snapshot.records, 40u);
  EXPECT_EQ(st.last_snapshot.bytes, lib.folder->file("catalog.snap")->size());
  EXPECT_EQ(*lib.folder->file("catalog.snap"), snapshot_text(43, lib.catalog));
  const std::string json = st.to_json();
  EXPECT_TRUE(json.starts_with("{\"appends\":1,\"lastAppendMs\":"));
  EXPECT_NE(json.find("\"snapshotRunning\":false,\"failedSnapshots\":0}"), std::string::npos);
}

TEST(JournalSnapshot, FailedSnapshotRaisesTheRetryPoint) {
  Library lib;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(lib.change(browsed_batch(i * 500, 500)));
  ASSERT_EQ(lib.journal->log_records(), 2500u);
  const std::string snap = *lib.folder->file("catalog.snap");
  lib.folder->set_fault({MemFault::Kind::Eio, lib.folder->steps() + 2});  // create, write
  auto s = lib.journal->snapshot(lib.catalog);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "catalog storage: Input/output error");
  EXPECT_EQ(lib.journal->retry_after_records(), 4500u);
  EXPECT_EQ(lib.journal->stats().failed_snapshots, 1u);
  EXPECT_EQ(lib.journal->seq(), 2500u);
  EXPECT_EQ(*lib.folder->file("catalog.snap"), snap);
  EXPECT_FALSE(lib.folder->file("catalog.snap.tmp"));
  EXPECT_FALSE(lib.journal->snapshot_due());
  ASSERT_TRUE(lib.journal->snapshot(lib.catalog));
  EXPECT_EQ(lib.journal->retry_after_records(), 0u);
}

// Holds the snapshot thread at its first step until released.
class Gate {
 public:
  void install(MemFolder& folder, std::thread::id owner) {
    folder.set_observer([this, owner](MemStep, std::string_view name) {
      if (std::this_thread::get_id() == owner || name != "catalog.snap.tmp") return;
      std::unique_lock lock(mutex_);
      reached_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
      if (throw_) throw std::runtime_error("disk on fire");
    });
  }
  void wait_reached() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return reached_; });
  }
  void open(bool fault = false) {
    std::lock_guard lock(mutex_);
    open_ = true;
    throw_ = fault;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
  bool throw_ = false;
};

TEST(JournalSnapshot, BackgroundSnapshotAndAppendsMeanwhile) {
  Library lib;
  ASSERT_TRUE(lib.change(browsed_batch(0, 5)));
  Gate gate;
  gate.install(*lib.folder, std::this_thread::get_id());
  ASSERT_TRUE(lib.journal->snapshot_in_background(lib.catalog));
  EXPECT_TRUE(lib.journal->snapshot_running());
  EXPECT_TRUE(lib.journal->stats().snapshot_running);
  ASSERT_TRUE(lib.journal->snapshot_in_background(lib.catalog));  // one at a time
  gate.wait_reached();
  auto p = lib.journal->poll();
  ASSERT_TRUE(p);
  EXPECT_FALSE(*p);  // still working
  const std::vector<Op> meanwhile = browsed_batch(5, 2);
  ASSERT_TRUE(lib.change(meanwhile));
  ASSERT_TRUE(lib.change(browsed_batch(7, 1)));
  gate.open();
  bool collected = false;
  for (int i = 0; i < 10000 && !collected; ++i) {
    auto r = lib.journal->poll();
    ASSERT_TRUE(r);
    collected = *r;
    if (!collected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(collected);
  auto again = lib.journal->poll();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  const std::string expected_log =
      line(6, meanwhile[0]) + line(7, meanwhile[1]) + line(8, browsed_batch(7, 1)[0]);
  EXPECT_EQ(lib.log(), expected_log);
  EXPECT_EQ(lib.journal->log_records(), 3u);
  EXPECT_EQ(lib.journal->log_bytes(), expected_log.size());
  EXPECT_EQ(lib.journal->snapshot_seq(), 5u);
  const PersistStats st = lib.journal->stats();
  EXPECT_TRUE(st.last_snapshot.background);
  EXPECT_EQ(st.last_snapshot.records, 5u);
  EXPECT_FALSE(st.snapshot_running);
  lib.folder->set_observer(nullptr);
  // Reopening gives the live catalog.
  const std::string live = lib.catalog.to_snapshot();
  lib.reopen();
  EXPECT_EQ(lib.catalog.to_snapshot(), live);
}

TEST(JournalSnapshot, PanickedThreadIsAStorageFailure) {
  Library lib;
  ASSERT_TRUE(lib.change(browsed_batch(0, 3)));
  Gate gate;
  gate.install(*lib.folder, std::this_thread::get_id());
  osprane::testing::LogCapture log;
  ASSERT_TRUE(lib.journal->snapshot_in_background(lib.catalog));
  gate.wait_reached();
  gate.open(true);
  auto w = lib.journal->wait();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "catalog storage: snapshot thread panicked");
  EXPECT_EQ(log.messages_at(Level::Error),
            std::vector<std::string>{"catalog: background snapshot failed: snapshot thread panicked"});
  EXPECT_EQ(lib.journal->stats().failed_snapshots, 1u);
  EXPECT_EQ(lib.journal->retry_after_records(), Journal::kSnapshotAfterRecords + 3);
  EXPECT_EQ(lib.journal->log_records(), 3u);
  lib.folder->set_observer(nullptr);
}

TEST(JournalSnapshot, ThreadIsNamed) {
  Library lib;
  std::string name;
  std::mutex m;
  lib.folder->set_observer([&](MemStep, std::string_view file) {
    if (file != "catalog.snap.tmp") return;
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    std::lock_guard lock(m);
    name = buf;
  });
  ASSERT_TRUE(lib.journal->snapshot_in_background(lib.catalog));
  ASSERT_TRUE(lib.journal->wait());
  lib.folder->set_observer(nullptr);
  EXPECT_EQ(name, "catalog-snapsho");
}

// ---- Every step of a script failing once ---------------------------------------

// Runs appends and snapshots the way the engine does: a failed append is
// retried with the same records, a failed snapshot is left for later.
// Returns the live catalog's text.
std::string run_script(Library& lib) {
  int next = 0;
  auto batch = [&](int n) {
    auto b = browsed_batch(next, n);
    next += n;
    return b;
  };
  auto change = [&](std::vector<Op> ops) {
    for (const Op& op : ops) (void)lib.catalog.apply(op);
    const std::uint64_t seq = lib.journal->seq();
    const std::string log = lib.log();
    if (!lib.journal->append(ops)) {
      EXPECT_EQ(lib.journal->seq(), seq);
      if (!lib.journal->cut_back_pending()) {
        EXPECT_EQ(lib.log(), log);
      }
      auto retry = lib.journal->append(ops);
      if (!retry) {
        // The retry's own cut-back was still pending when the fault hit it.
        ASSERT_TRUE(lib.journal->append(ops)) << "third try";
      }
    }
    EXPECT_EQ(lib.journal->seq(), seq + ops.size());
  };
  change(batch(2));
  change(batch(1));
  const std::uint64_t covered = lib.journal->snapshot_seq();
  if (!lib.journal->snapshot(lib.catalog) && lib.journal->snapshot_seq() == covered) {
    // The snapshot itself failed (not only the log's reset after it).
    EXPECT_EQ(lib.journal->retry_after_records(), lib.journal->snapshot_after_records() + lib.journal->log_records());
  }
  change(batch(3));
  (void)lib.journal->snapshot_in_background(lib.catalog);
  change(batch(2));
  if (!lib.journal->wait()) {
    EXPECT_EQ(lib.journal->retry_after_records(), lib.journal->snapshot_after_records() + lib.journal->log_records());
  }
  change(batch(1));
  return lib.catalog.to_snapshot();
}

TEST(JournalFaults, EveryStepFailingOnce) {
  osprane::testing::LogCapture quiet;
  Library clean;
  const std::string expected = run_script(clean);
  const std::uint64_t steps = clean.folder->steps();
  ASSERT_GT(steps, 30u);
  for (MemFault::Kind kind : {MemFault::Kind::Eio, MemFault::Kind::NoSpace}) {
    for (std::uint64_t n = 1; n <= steps + 2; ++n) {
      SCOPED_TRACE(::testing::Message() << "step " << n << (kind == MemFault::Kind::Eio ? " EIO" : " ENOSPC"));
      Library lib;
      lib.folder->set_fault({kind, lib.folder->steps() + n});
      const std::string live = run_script(lib);
      EXPECT_EQ(live, expected);
      lib.folder->set_fault({});
      lib.reopen();
      EXPECT_EQ(lib.catalog.to_snapshot(), expected);
      EXPECT_EQ(lib.journal->seq(), 9u);
    }
  }
}

// ---- Power cuts ------------------------------------------------------------------

// The states a script acknowledged, in order: what a power cut may leave is
// the last acknowledged one or the one after it, never anything else.
struct Acked {
  std::vector<std::string> states;
};

void power_cut_script(Library& lib, Acked& acked, bool record) {
  int next = 0;
  auto change = [&](int n) {
    auto ops = browsed_batch(next, n);
    next += n;
    for (const Op& op : ops) (void)lib.catalog.apply(op);
    if (record) acked.states.push_back(lib.catalog.to_snapshot());
    return lib.journal->append(ops).has_value();
  };
  if (!change(2) || !change(1)) return;
  (void)lib.journal->snapshot(lib.catalog);
  if (!change(3)) return;
  (void)lib.journal->snapshot_in_background(lib.catalog);
  if (!change(2)) return;
  (void)lib.journal->wait();
  (void)change(1);
}

TEST(JournalPowerCut, EveryStepRecoversAWholeState) {
  osprane::testing::LogCapture quiet;
  // Starting points: a new library, an older format to upgrade, a damaged log.
  std::string v7 = snapshot_text(0, Catalog());
  v7.replace(v7.find("\"version\":9"), 11, "\"version\":7");
  std::string damaged;
  for (int n = 1; n <= 3; ++n) damaged += line(n, set_browsed("/d/" + std::to_string(n), "t"));
  damaged += "torn middle\n" + line(4, set_browsed("/d/4", "t"));
  const std::vector<Files> starts = {{}, {{"catalog.snap", v7}, {"catalog.log", line(1, set_browsed("/u", "t"))}},
                                     {{"catalog.log", damaged}}};
  for (std::size_t s = 0; s < starts.size(); ++s) {
    Library clean;
    clean.folder = folder_with(starts[s]);
    clean.reopen();
    Acked acked;
    acked.states.push_back(clean.catalog.to_snapshot());
    power_cut_script(clean, acked, true);
    const std::uint64_t steps = clean.folder->steps();
    for (std::uint64_t n = 1; n <= steps + 1; ++n) {
      SCOPED_TRACE(::testing::Message() << "start " << s << " cut at step " << n);
      auto folder = folder_with(starts[s]);
      folder->set_fault({MemFault::Kind::PowerCut, n});
      std::size_t acknowledged = 0;
      {
        auto opened = open_folder(folder);
        if (opened) {
          Library lib;
          lib.folder = folder;
          lib.journal.emplace(std::move(opened->journal));
          lib.catalog = std::move(opened->catalog);
          Acked none;
          // Count acknowledged batches by running the script against the live
          // folder and watching which appends returned success.
          int next = 0;
          auto change = [&](int k) {
            auto ops = browsed_batch(next, k);
            next += k;
            for (const Op& op : ops) (void)lib.catalog.apply(op);
            const bool ok = lib.journal->append(ops).has_value();
            if (ok) ++acknowledged;
            return ok;
          };
          if (change(2) && change(1)) {
            (void)lib.journal->snapshot(lib.catalog);
            if (change(3)) {
              (void)lib.journal->snapshot_in_background(lib.catalog);
              if (change(2)) {
                (void)lib.journal->wait();
                (void)change(1);
              }
            }
          }
        }
      }
      auto after = folder_with(folder->after_power_cut());
      auto reopened = open_folder(after);
      ASSERT_TRUE(reopened) << reopened.error().display();
      const std::string state = reopened->catalog.to_snapshot();
      const bool whole = state == acked.states[acknowledged] ||
                         (acknowledged + 1 < acked.states.size() && state == acked.states[acknowledged + 1]);
      EXPECT_TRUE(whole) << "acknowledged " << acknowledged << ": " << state;
    }
  }
}

}  // namespace
}  // namespace osprane::catalog

namespace osprane::catalog {
namespace {

// Appends keep flowing while snapshots are written on their own thread, on
// real files; the library then reopens to the live catalog.
TEST(JournalSnapshot, AppendsDuringBackgroundSnapshotsOnDisk) {
  osprane::testing::TempDir dir;
  auto opened = Journal::open(std::make_unique<FsStore>(dir.path()));
  ASSERT_TRUE(opened);
  Journal journal = std::move(opened->journal);
  Catalog catalog = std::move(opened->catalog);
  journal.set_snapshot_thresholds(7, Journal::kSnapshotAfterBytes);
  std::uint64_t snapshots_started = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<Op> batch = browsed_batch(i * 2, 1 + i % 2);
    for (const Op& op : batch) ASSERT_TRUE(catalog.apply(op));
    ASSERT_TRUE(journal.append(batch));
    ASSERT_TRUE(journal.poll());
    if (journal.snapshot_due()) {
      ASSERT_TRUE(journal.snapshot_in_background(catalog));
      ++snapshots_started;
    }
  }
  ASSERT_TRUE(journal.wait());
  EXPECT_GT(snapshots_started, 10u);
  EXPECT_EQ(journal.stats().snapshots, snapshots_started);
  const std::string live = catalog.to_snapshot();
  const std::uint64_t seq = journal.seq();
  { Journal closing = std::move(journal); }
  auto again = Journal::open(std::make_unique<FsStore>(dir.path()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->catalog.to_snapshot(), live);
  EXPECT_EQ(again->journal.seq(), seq);
  EXPECT_EQ(again->report.torn_bytes, 0u);
}

}  // namespace
}  // namespace osprane::catalog

namespace osprane::catalog {
namespace {

// Fails the first step of the snapshot thread on the staging file, or the
// log's replacement when it is collected.
TEST(JournalSnapshot, BackgroundFailureTable) {
  osprane::testing::LogCapture log;
  {
    // The thread's write fails: the log keeps every record, the retry point rises.
    Library lib;
    ASSERT_TRUE(lib.change(browsed_batch(0, 4)));
    const std::uint64_t base = lib.folder->steps();
    lib.folder->set_fault({MemFault::Kind::Eio, base + 1, 1});  // the thread's staging file
    ASSERT_TRUE(lib.journal->snapshot_in_background(lib.catalog));
    auto w = lib.journal->wait();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().display(), "catalog storage: Input/output error");
    EXPECT_EQ(lib.journal->stats().failed_snapshots, 1u);
    EXPECT_EQ(lib.journal->retry_after_records(), Journal::kSnapshotAfterRecords + 4);
    EXPECT_EQ(lib.journal->log_records(), 4u);
    EXPECT_EQ(log.messages_at(Level::Error),
              std::vector<std::string>{"catalog: background snapshot failed: Input/output error"});
  }
  log.clear();
  {
    // The trim after a good snapshot fails: the snapshot counts, the log stays whole.
    Library lib;
    ASSERT_TRUE(lib.change(browsed_batch(0, 4)));
    // The thread's five steps (create, write, flush, rename, folder flush),
    // then the trim's first.
    lib.folder->set_fault({MemFault::Kind::Eio, lib.folder->steps() + 6});
    ASSERT_TRUE(lib.journal->snapshot_in_background(lib.catalog));
    auto w = lib.journal->wait();
    lib.folder->set_fault({});
    ASSERT_FALSE(w);
    {
      EXPECT_EQ(lib.journal->snapshot_seq(), 4u);
      EXPECT_EQ(lib.journal->retry_after_records(), Journal::kSnapshotAfterRecords + 4);
      EXPECT_EQ(lib.journal->stats().failed_snapshots, 0u);
      EXPECT_EQ(log.messages_at(Level::Error),
                std::vector<std::string>{"catalog: can't trim the log after a snapshot: Input/output error"});
      // The untrimmed log's records are skipped on the next opening.
      const std::string live = lib.catalog.to_snapshot();
      lib.reopen();
      EXPECT_EQ(lib.catalog.to_snapshot(), live);
    }
  }
  log.clear();
  {
    // A synchronous snapshot asked for while a failing one runs goes ahead.
    Library lib;
    ASSERT_TRUE(lib.change(browsed_batch(0, 2)));
    lib.folder->set_fault({MemFault::Kind::Eio, lib.folder->steps() + 1, 1});
    ASSERT_TRUE(lib.journal->snapshot_in_background(lib.catalog));
    ASSERT_TRUE(lib.journal->snapshot(lib.catalog));
    EXPECT_EQ(log.messages_at(Level::Warn),
              std::vector<std::string>{
                  "catalog: background snapshot failed (catalog storage: Input/output error); writing one now"});
    EXPECT_EQ(lib.journal->snapshot_seq(), 2u);
    EXPECT_EQ(lib.log(), "");
  }
}

}  // namespace
}  // namespace osprane::catalog
