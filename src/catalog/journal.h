// The persistence of one open library: the snapshot "catalog.snap", the
// change log "catalog.log" of numbered, checksummed change records, opening
// with replay, recovery and upgrade, appends made durable one batch at a
// time, and snapshots written on the caller's thread or in the background.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/error.h"
#include "catalog/op.h"
#include "catalog/safe_file.h"
#include "catalog/store.h"
#include "json/error.h"

namespace osprane::catalog {

// The snapshot format this program writes; it reads this one and older.
inline constexpr std::uint32_t kSnapshotVersion = 9;
inline constexpr std::string_view kSnapshotFormat = "osprane-catalog";
inline constexpr std::string_view kSnapFile = "catalog.snap";
inline constexpr std::string_view kLogFile = "catalog.log";

// ---- Error conversions -------------------------------------------------------

// A failed file operation as the catalog's storage error.
CatalogError io(const IoError& error);
// "{text}; this version reads catalog format v9 and older" as TooNew.
CatalogError newer(std::string_view text);

// ---- Log lines -----------------------------------------------------------------

// {"seq":N,"crc":C,"op":{...}} without its line feed.
std::string encode_record(std::uint64_t seq, const Op& op);
// Appends the line and its line feed to `out`; `scratch` is reused for the
// op text.
void append_record_line(std::string& out, std::string& scratch, std::uint64_t seq, const Op& op);

struct DecodedLine {
  enum class Kind { Record, Unreadable, Invalid };
  Kind kind = Kind::Invalid;
  std::uint64_t seq = 0;  // Record and Unreadable
  std::optional<Op> op;   // Record
};
// One line without its line feed and trailing carriage returns. The frame,
// the numbers and the checksum are checked before the op text is parsed.
DecodedLine decode_line(std::string_view line);

// ---- Snapshot file -------------------------------------------------------------

struct SnapHeader {
  std::string format;
  std::uint32_t version = 0;
};
struct SnapFile {
  std::uint64_t seq = 0;
  Catalog catalog;
};
// The two passes over the file's bytes: the header (every other value
// skipped), then the sequence number and the catalog. When the file pass
// reads the whole file and meets "format" and "version" once each, in the
// form the header pass accepts, it hands them to `header`: the header pass
// would read exactly those, so opening need not run it.
json::Result<SnapHeader> read_snap_header(std::string_view text);
json::Result<SnapFile> read_snap_file(std::string_view text, std::optional<SnapHeader>* header = nullptr);

// Writes the whole snapshot file into the sink; on success stores the time
// it took (milliseconds) in `serialize_ms`.
IoStatus write_snapshot(Counter& sink, std::uint64_t seq, const Catalog& catalog, double& serialize_ms);

// ---- Reports and statistics ----------------------------------------------------

struct LoadReport {
  std::vector<std::string> repairs;
  std::optional<std::string> damaged_copy;
  std::optional<std::uint32_t> upgraded_from;
  std::uint64_t snapshot_seq = 0;
  std::uint64_t replayed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t torn_bytes = 0;
  std::uint64_t partial = 0;
  bool created = false;

  std::string to_json() const;
  friend bool operator==(const LoadReport&, const LoadReport&) = default;
};

struct SnapshotTiming {
  double serialize_ms = 0.0;
  double write_sync_ms = 0.0;
  double reset_ms = 0.0;
  double total_ms = 0.0;
  double blocking_ms = 0.0;
  bool background = false;
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
};

struct PersistStats {
  std::uint64_t appends = 0;
  double last_append_ms = 0.0;
  double max_append_ms = 0.0;
  std::uint64_t snapshots = 0;
  SnapshotTiming last_snapshot;
  double max_snapshot_ms = 0.0;
  double max_blocking_ms = 0.0;
  bool snapshot_running = false;
  std::uint64_t failed_snapshots = 0;

  std::string to_json() const;
};

// Whether OSPRANE_PROFILE was present when first asked (any value).
bool profiling();

// ---- The journal -----------------------------------------------------------------

struct OpenedLibrary;

class Journal {
 public:
  static constexpr std::uint64_t kSnapshotAfterRecords = 2000;
  static constexpr std::uint64_t kSnapshotAfterBytes = 16 * 1024 * 1024;

  // Reads the library's files, replays the log, recovers and upgrades.
  static CatalogResult<OpenedLibrary> open(std::unique_ptr<Store> store);

  Journal(Journal&&) noexcept;
  Journal& operator=(Journal&&) noexcept;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  // Waits for a running snapshot; its result is not collected.
  ~Journal();

  // Makes records already applied to the catalog durable, numbered from
  // seq() + 1: one write and one flush for the whole batch.
  CatalogResult<void> append(std::span<const Op> ops);
  // Starts a snapshot of the catalog as it is now on the "catalog-snapshot"
  // thread (nothing when one runs).
  CatalogResult<void> snapshot_in_background(const Catalog& catalog);
  CatalogResult<void> snapshot(const Catalog& catalog) { return snapshot_with_unlogged(catalog, 0); }
  // A snapshot now that also covers `unlogged` applied records whose append
  // failed.
  CatalogResult<void> snapshot_with_unlogged(const Catalog& catalog, std::uint64_t unlogged);
  // Collects a finished background snapshot without waiting: true when one
  // was collected.
  CatalogResult<bool> poll();
  // Collects a running snapshot, waiting for it.
  CatalogResult<void> wait();
  CatalogResult<void> finish();

  std::uint64_t seq() const { return seq_; }
  std::uint64_t snapshot_seq() const { return snapshot_seq_; }
  std::uint64_t log_records() const { return log_records_; }
  std::uint64_t log_bytes() const { return log_bytes_; }
  std::uint64_t snapshot_after_records() const { return snapshot_after_records_; }
  std::uint64_t snapshot_after_bytes() const { return snapshot_after_bytes_; }
  std::uint64_t retry_after_records() const { return retry_after_records_; }
  bool cut_back_pending() const { return cut_back_pending_; }
  bool snapshot_running() const { return pending_ != nullptr; }
  PersistStats stats() const;
  // The engine's rule: whether a background snapshot is due now.
  bool snapshot_due() const;
  // Lower thresholds, for tests and the developer tool.
  void set_snapshot_thresholds(std::uint64_t records, std::uint64_t bytes);

 private:
  struct Pending;
  explicit Journal(std::unique_ptr<Store> store);
  void release_pending();

  std::unique_ptr<Pending> pending_;
  PersistStats stats_;
  std::unique_ptr<Store> store_;
  std::uint64_t seq_ = 0;
  std::uint64_t snapshot_seq_ = 0;
  std::uint64_t log_records_ = 0;
  std::uint64_t log_bytes_ = 0;
  std::uint64_t snapshot_after_records_ = kSnapshotAfterRecords;
  std::uint64_t snapshot_after_bytes_ = kSnapshotAfterBytes;
  std::uint64_t retry_after_records_ = 0;
  bool cut_back_pending_ = false;
};

struct OpenedLibrary {
  Journal journal;
  Catalog catalog;
  LoadReport report;
};

}  // namespace osprane::catalog
