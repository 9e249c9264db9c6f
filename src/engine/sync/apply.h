// The second half of synchronising a library folder: the findings of a
// scan become library changes. New files are imported where they lie,
// moved photos relinked, missing ones sent to Recently Deleted and sidecar
// news read, each as a step applied on the session's thread; the steps'
// undo entries end as one "Synchronize Folder". No file is moved, copied
// or deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/import/commit.h"
#include "engine/import/job.h"
#include "engine/import/prepare.h"
#include "engine/sidecar/read.h"
#include "engine/sync/check.h"
#include "engine/sync/folder_changes.h"

namespace osprane::engine {
class Session;
struct LibraryToken;
}  // namespace osprane::engine

namespace osprane::engine::sync {

struct SyncOptions {
  bool import_new = true;
  bool relink_moved = true;
  bool remove_missing = false;
  bool read_metadata = false;
};

struct SidecarToRead {
  catalog::model::PhotoId id = 0;
  std::string path;
  sidecar::SidecarNaming naming = sidecar::SidecarNaming::Stem;
  int wb_mode = 1;
};

namespace steps {
struct Import {
  import::Prepared prepared;
};
struct Relink {
  std::vector<std::pair<catalog::model::PhotoId, std::string>> moves;
};
struct Remove {
  std::vector<catalog::model::PhotoId> ids;
};
struct Read {
  std::vector<std::tuple<catalog::model::PhotoId, std::string, std::expected<sidecar::SidecarData, std::string>>> reads;
};
}  // namespace steps

using SyncStep = std::variant<steps::Import, steps::Relink, steps::Remove, steps::Read>;

// Takes one step; false when it was refused (the receiver is gone).
using StepSink = std::function<bool(SyncStep)>;

// The disk and preparation work; runs on a thread of its own and never
// touches the session.
struct SyncWork {
  std::vector<FolderMoved> moved;
  std::vector<FolderPhoto> missing;
  std::vector<SidecarToRead> reads;
  std::optional<import::ImportJob> import;
  std::vector<std::string> paths;

  // Sends import batches, then relinks, removals and sidecar reads.
  static void run(SyncWork work, SyncProgress& progress, const StepSink& sink);
};

struct SyncReport {
  // (path, message); the path is empty when a whole step failed.
  std::vector<std::pair<std::string, std::string>> failed;
  std::uint64_t imported = 0;
  std::uint64_t relinked = 0;
  std::uint64_t removed = 0;
  std::uint64_t read = 0;

  // {"imported", "relinked", "removed", "read", "failed": [[path, message]]}.
  json::Value to_json() const;
};

// The catalog half; lives on the session's thread.
struct SyncCommit {
  std::optional<std::size_t> undo_mark;
  import::ImportOptions options;
  std::string time_stamp;
  SyncReport report;
  std::shared_ptr<const LibraryToken> library;
  std::uint64_t undo_added = 0;
  bool interleaved = false;

  void apply(Session& session, SyncStep step);
  SyncReport finish(Session& session) &&;
};

struct SyncJob {
  SyncWork work;
  SyncCommit commit;

  // Checks the findings against the options; refuses an offline folder.
  static std::expected<SyncJob, EngineError> start(Session& session, FolderChanges changes, SyncOptions options);
};

// start, run and apply on the calling thread, then finish.
std::expected<SyncReport, EngineError> synchronize(Session& session, FolderChanges changes, SyncOptions options);

}  // namespace osprane::engine::sync
