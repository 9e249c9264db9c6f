// The running journal: appends, snapshots on the caller's thread and on the
// "catalog-snapshot" thread, and their collection.
#include "catalog/journal.h"

#include <linux/ioprio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "base/thread_name.h"

namespace osprane::catalog {

namespace {

constexpr std::string_view kJournalTarget = "osprane_catalog::journal";
// The snapshot thread's full name; Linux keeps 15 bytes of it.
constexpr std::string_view kSnapshotThreadName = "catalog-snapshot";

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The background snapshot writes at most this fast while nobody waits for
// it: a whole-catalog rewrite of hundreds of megabytes at full speed keeps
// the disk from the log's per-change flushes, and a slower snapshot also
// means fewer of them, since the next starts only when this one is done.
// The pace, not a lower processor priority, is what makes the thread give
// way: whoever waits for it (closing, a synchronous snapshot) must find it
// able to finish at full speed, which a niced thread on a busy machine is
// not.
constexpr std::uint64_t kBackgroundSnapshotBytesPerSecond = std::uint64_t{48} << 20;

// Only lowers the thread's share of the disk queue, so a refusal is
// harmless and ignored.
void yield_to_appends() {
  (void)::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7));
}

// What the snapshot thread hands back. `done` is set last, so that poll can
// tell a finished thread without waiting.
struct SnapshotSlot {
  std::atomic<bool> done{false};
  // Set by whoever is about to wait for the thread: write at full speed.
  std::atomic<bool> hurry{false};
  bool panicked = false;
  std::optional<IoResult<SnapshotTiming>> result;
};

void print_snapshot_line(std::string_view prefix, const SnapshotTiming& t) {
  const std::string line = base::format(
      "catalog: {}snapshot of {} records, {} B: serialize {:.1} ms, write+sync {:.1} ms, log reset {:.1} ms, "
      "total {:.1} ms, blocking {:.1} ms\n",
      prefix, t.records, t.bytes, t.serialize_ms, t.write_sync_ms, t.reset_ms, t.total_ms, t.blocking_ms);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

bool profiling() {
  static const bool on = std::getenv("OSPRANE_PROFILE") != nullptr;
  return on;
}

struct Journal::Pending {
  std::string lines;
  Clock::time_point started;
  std::thread thread;
  std::shared_ptr<SnapshotSlot> slot;
  std::uint64_t seq = 0;
  std::uint64_t appended = 0;
  std::uint64_t records = 0;
  double blocking_ms = 0.0;
};

Journal::Journal(std::unique_ptr<Store> store) : store_(std::move(store)) {}

Journal::Journal(Journal&& other) noexcept = default;

Journal& Journal::operator=(Journal&& other) noexcept {
  if (this != &other) {
    release_pending();
    pending_ = std::move(other.pending_);
    stats_ = other.stats_;
    store_ = std::move(other.store_);
    seq_ = other.seq_;
    snapshot_seq_ = other.snapshot_seq_;
    log_records_ = other.log_records_;
    log_bytes_ = other.log_bytes_;
    snapshot_after_records_ = other.snapshot_after_records_;
    snapshot_after_bytes_ = other.snapshot_after_bytes_;
    retry_after_records_ = other.retry_after_records_;
    cut_back_pending_ = other.cut_back_pending_;
  }
  return *this;
}

Journal::~Journal() { release_pending(); }

void Journal::release_pending() {
  if (!pending_) return;
  std::unique_ptr<Pending> pending = std::move(pending_);
  pending->slot->hurry.store(true, std::memory_order_release);
  if (pending->thread.joinable()) pending->thread.join();
  // A finished snapshot is dropped uncollected: catalog.snap is new, the
  // log untrimmed, and the next opening skips what the snapshot holds.
  if (!pending->slot->panicked && pending->slot->result && !*pending->slot->result) {
    base::log_error(kJournalTarget,
                     base::format("catalog: background snapshot failed: {}", pending->slot->result->error().display()));
  }
}

PersistStats Journal::stats() const {
  PersistStats out = stats_;
  out.snapshot_running = pending_ != nullptr;
  return out;
}

bool Journal::snapshot_due() const {
  return pending_ == nullptr && log_records_ >= retry_after_records_ &&
         (log_records_ >= snapshot_after_records_ || log_bytes_ >= snapshot_after_bytes_);
}

void Journal::set_snapshot_thresholds(std::uint64_t records, std::uint64_t bytes) {
  snapshot_after_records_ = records;
  snapshot_after_bytes_ = bytes;
}

CatalogResult<void> Journal::append(std::span<const Op> ops) {
  if (ops.empty()) return {};
  const auto start = Clock::now();
  std::string buffer;
  std::string scratch;
  scratch.reserve(128);
  std::uint64_t next = seq_;
  for (const Op& op : ops) append_record_line(buffer, scratch, ++next, op);

  if (cut_back_pending_) {
    if (IoStatus s = store_->truncate(kLogFile, log_bytes_); !s) return std::unexpected(io(s.error()));
    cut_back_pending_ = false;
  }
  if (IoStatus s = store_->append(kLogFile, buffer); !s) {
    if (IoStatus cut = store_->truncate(kLogFile, log_bytes_); !cut) {
      base::log_error(kJournalTarget,
                       base::format("catalog: can't cut the log back after a failed append: {}", cut.error().display()));
      cut_back_pending_ = true;
    }
    return std::unexpected(io(s.error()));
  }
  if (pending_) {
    pending_->lines.append(buffer);
    pending_->appended += ops.size();
  }
  seq_ = next;
  log_records_ += ops.size();
  log_bytes_ += buffer.size();
  const double ms = ms_since(start);
  ++stats_.appends;
  stats_.last_append_ms = ms;
  stats_.max_append_ms = std::max(stats_.max_append_ms, ms);
  if (profiling()) {
    const std::string line = base::format("catalog: append {} op(s), {} B: {:.2} ms\n", ops.size(), buffer.size(), ms);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return {};
}

CatalogResult<void> Journal::snapshot_in_background(const Catalog& catalog) {
  if (pending_) return {};
  const auto start = Clock::now();
  std::unique_ptr<Store> writer = store_->background_writer();
  if (!writer) return snapshot_with_unlogged(catalog, 0);
  auto copy = std::make_unique<Catalog>(catalog);
  auto slot = std::make_shared<SnapshotSlot>();
  const std::uint64_t seq = seq_;
  std::thread thread;
  try {
    thread = std::thread([slot, seq, writer = std::move(writer), copy = std::move(copy)]() mutable {
      base::set_thread_name(kSnapshotThreadName);
      yield_to_appends();
      const WritePace pace(kBackgroundSnapshotBytesPerSecond,
                           std::shared_ptr<const std::atomic<bool>>(slot, &slot->hurry));
      try {
        const auto t0 = Clock::now();
        double serialize_ms = 0.0;
        auto bytes = writer->write_atomic_with(
            kSnapFile, [&](Counter& sink) { return write_snapshot(sink, seq, *copy, serialize_ms); });
        if (!bytes) {
          slot->result = std::unexpected(std::move(bytes.error()));
        } else {
          SnapshotTiming timing;
          timing.serialize_ms = serialize_ms;
          timing.write_sync_ms = std::max(0.0, ms_since(t0) - serialize_ms);
          timing.bytes = *bytes;
          slot->result = timing;
        }
      } catch (...) {
        slot->panicked = true;
      }
      writer.reset();
      copy.reset();
      slot->done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    base::log_warn(kJournalTarget, base::format("catalog: can't start a snapshot thread ({}); writing it now",
                                                 IoError::from_errno(e.code().value()).display()));
    return snapshot_with_unlogged(catalog, 0);
  }
  auto pending = std::make_unique<Pending>();
  pending->started = start;
  pending->thread = std::move(thread);
  pending->slot = std::move(slot);
  pending->seq = seq;
  pending->records = log_records_;
  pending->blocking_ms = ms_since(start);
  pending_ = std::move(pending);
  return {};
}

CatalogResult<void> Journal::finish() {
  if (!pending_) return {};
  std::unique_ptr<Pending> pending = std::move(pending_);
  const auto t0 = Clock::now();
  pending->slot->hurry.store(true, std::memory_order_release);
  if (pending->thread.joinable()) pending->thread.join();
  SnapshotSlot& slot = *pending->slot;
  if (slot.panicked || !slot.result || !*slot.result) {
    const IoError failure = slot.panicked || !slot.result ? IoError::custom(IoKind::Other, "snapshot thread panicked")
                                                          : slot.result->error();
    ++stats_.failed_snapshots;
    retry_after_records_ = snapshot_after_records_ + log_records_;
    base::log_error(kJournalTarget, base::format("catalog: background snapshot failed: {}", failure.display()));
    return std::unexpected(io(failure));
  }
  SnapshotTiming timing = **slot.result;
  snapshot_seq_ = pending->seq;
  const auto t1 = Clock::now();
  if (IoStatus s = store_->write_atomic(kLogFile, pending->lines); !s) {
    retry_after_records_ = snapshot_after_records_ + log_records_;
    base::log_error(kJournalTarget,
                     base::format("catalog: can't trim the log after a snapshot: {}", s.error().display()));
    return std::unexpected(io(s.error()));
  }
  timing.reset_ms = ms_since(t1);
  timing.total_ms = ms_since(pending->started);
  timing.blocking_ms = pending->blocking_ms + ms_since(t0);
  timing.records = pending->records;
  timing.background = true;
  ++stats_.snapshots;
  stats_.last_snapshot = timing;
  stats_.max_snapshot_ms = std::max(stats_.max_snapshot_ms, timing.total_ms);
  stats_.max_blocking_ms = std::max(stats_.max_blocking_ms, timing.blocking_ms);
  if (profiling()) print_snapshot_line("background ", timing);
  log_records_ = pending->appended;
  log_bytes_ = pending->lines.size();
  retry_after_records_ = 0;
  cut_back_pending_ = false;
  return {};
}

CatalogResult<bool> Journal::poll() {
  if (!pending_ || !pending_->slot->done.load(std::memory_order_acquire)) return false;
  if (auto s = finish(); !s) return std::unexpected(std::move(s.error()));
  return true;
}

CatalogResult<void> Journal::wait() { return finish(); }

CatalogResult<void> Journal::snapshot_with_unlogged(const Catalog& catalog, std::uint64_t unlogged) {
  if (pending_) {
    if (auto s = finish(); !s) {
      base::log_warn(kJournalTarget,
                      base::format("catalog: background snapshot failed ({}); writing one now", s.error().display()));
    }
  }
  const auto start = Clock::now();
  const std::uint64_t seq = seq_ + unlogged;
  double serialize_ms = 0.0;
  auto bytes = store_->write_atomic_with(
      kSnapFile, [&](Counter& sink) { return write_snapshot(sink, seq, catalog, serialize_ms); });
  if (!bytes) {
    ++stats_.failed_snapshots;
    retry_after_records_ = snapshot_after_records_ + log_records_;
    return std::unexpected(io(bytes.error()));
  }
  SnapshotTiming timing;
  timing.serialize_ms = serialize_ms;
  timing.write_sync_ms = std::max(0.0, ms_since(start) - serialize_ms);
  seq_ = seq;
  snapshot_seq_ = seq;
  const auto reset_start = Clock::now();
  if (IoStatus s = store_->write_atomic(kLogFile, ""); !s) return std::unexpected(io(s.error()));
  timing.reset_ms = ms_since(reset_start);
  timing.total_ms = ms_since(start);
  timing.blocking_ms = timing.total_ms;
  timing.records = log_records_;
  timing.background = false;
  timing.bytes = *bytes;
  ++stats_.snapshots;
  stats_.last_snapshot = timing;
  stats_.max_snapshot_ms = std::max(stats_.max_snapshot_ms, timing.total_ms);
  stats_.max_blocking_ms = std::max(stats_.max_blocking_ms, timing.blocking_ms);
  if (profiling()) print_snapshot_line("", timing);
  retry_after_records_ = 0;
  cut_back_pending_ = false;
  log_bytes_ = 0;
  log_records_ = 0;
  return {};
}

}  // namespace osprane::catalog
