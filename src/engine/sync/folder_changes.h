// What a scan of a library folder found: files the library does not have,
// photos whose files are gone, moved or have sidecar news. The session
// keeps the last scan so that a synchronize acts on exactly what the user
// saw, as long as the folder's photos have not changed since.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalog/model/ids.h"
#include "catalog/model/photo.h"
#include "engine/files.h"
#include "engine/import/candidate.h"
#include "json/value.h"

namespace osprane::engine::sync {

struct FolderPhoto {
  catalog::model::PhotoId id = 0;
  std::string path;
  friend bool operator==(const FolderPhoto&, const FolderPhoto&) = default;
};

struct FolderMoved {
  catalog::model::PhotoId id = 0;
  // The path the library has, and where the file is now.
  std::string from;
  std::string to;
  friend bool operator==(const FolderMoved&, const FolderMoved&) = default;
};

struct FolderChanges {
  std::string path;
  // Files to import ("new").
  std::vector<import::ImportCandidate> new_files;
  // Files whose content the library already has.
  std::uint64_t duplicates = 0;
  std::vector<import::ImportCandidate> unreadable;
  std::vector<FolderPhoto> missing;
  std::vector<FolderPhoto> metadata;
  std::vector<FolderMoved> moved;
  bool offline = false;
  // Kept in memory only: the folder's photo records as the scan began, and
  // the scan's probe results, handed back when new files are imported.
  std::vector<catalog::model::PhotoPtr> photos;
  std::map<std::string, files::ProbeInfo> probe_cache;
};

// The command result: keys path, new, duplicates, unreadable, missing,
// metadata, moved, offline.
json::Value to_json(const FolderChanges& changes);

// Whether two records of one photo agree in everything a synchronize
// compares: source, state flags, marks, file facts, times, develop
// settings and metadata apart from face regions.
bool same_for_sync(const catalog::model::PhotoPtr& a, const catalog::model::PhotoPtr& b);

}  // namespace osprane::engine::sync
