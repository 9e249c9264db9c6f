// The first half of synchronising a library folder with the disk: list the
// folder tree once, check the library's photos of it against that listing,
// scan the files found, and compare the two sides. Changes nothing.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "engine/error.h"
#include "engine/import/scan.h"
#include "engine/sidecar/naming.h"
#include "engine/sync/check.h"
#include "engine/sync/folder_changes.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::sync {

// The input of one scan, made on the thread that owns the session.
struct SyncInput {
  // The folder, trimmed.
  std::string path;
  // The library's photos of the folder (and the folders inside it).
  std::vector<catalog::model::PhotoId> photos;
  // Made for this one path; it took the session's probe cache over.
  import::ScanInput scan;
  sidecar::SidecarNaming naming = sidecar::SidecarNaming::Stem;

  // Refuses a blank path, the startup disk, a folder no photo came from,
  // and (unless `disk`) a whole disk or a folder holding disks.
  static std::expected<SyncInput, EngineError> make(Session& session, std::string_view path, bool disk);
};

// Never fails: an offline folder gives `offline` and nothing else.
FolderChanges scan_with(SyncInput input, SyncProgress& progress);

// make, scan_with, and an offline folder as the failure "{} is not there
// (moved, renamed, or on a disk that isn't connected)".
std::expected<FolderChanges, EngineError> scan(Session& session, std::string_view path, bool disk);

// "{} is not there (moved, renamed, or on a disk that isn't connected)".
std::string offline_message(std::string_view path);

}  // namespace osprane::engine::sync
