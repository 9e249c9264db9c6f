// The last stage of every import: prepared files become library photos in
// one undoable change; moved originals are removed only after the library
// is on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/model/ids.h"
#include "catalog/model/photo.h"
#include "engine/error.h"
#include "engine/import/options.h"
#include "engine/import/prepare.h"
#include "engine/import/warning.h"
#include "json/value.h"

namespace osprane::engine::import {

struct ImportReport {
  struct Duplicate {
    std::optional<catalog::model::PhotoId> existing;
    std::string path;
    std::string reason;
    bool existing_deleted = false;
  };
  struct Moved {
    std::string from;
    std::string to;
    std::vector<std::string> sidecars;
  };
  struct Kept {
    std::string path;
    std::string reason;
  };
  std::vector<catalog::model::PhotoId> imported;
  std::vector<Duplicate> duplicates;
  std::vector<catalog::model::PhotoId> restored;
  std::vector<Moved> moved;
  std::vector<Kept> kept;
  // (path, error)
  std::vector<std::pair<std::string, std::string>> failed;
  std::vector<ImportWarning> warnings;
  std::uint64_t scanned = 0;
  std::uint64_t sidecars = 0;

  // The command result form: restored, moved, kept and warnings only when
  // not empty.
  json::Value to_json() const;
};

// Applies the library's import defaults to a new photo (not in the
// catalog yet): copyright, creator, metadata preset, develop preset.
void apply_import_defaults(const Session& session, catalog::model::Photo& photo);

// Commits one prepared batch; on a refused commit every placement is
// rolled back and nothing was added.
std::expected<ImportReport, EngineError> commit_prepared(Session& session, const ImportOptions& options,
                                                         std::string_view import_time, Prepared prepared);

// A whole import in one call: job, expansion, one batch, commit.
std::expected<ImportReport, EngineError> import_with(Session& session, std::span<const std::string> paths,
                                                     ImportOptions options);

// "Add 1 Photo", "Restore 3 Photos".
std::string undo_label(std::string_view verb, std::size_t count);

}  // namespace osprane::engine::import
