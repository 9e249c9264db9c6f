// Photos whose original file is not where the catalog says: listing them,
// pointing one at a file the user picked, and searching a folder for many
// at once. Nothing here moves, copies or deletes a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/op.h"
#include "engine/error.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::missing {

using catalog::model::PhotoId;

// A photo from a file that is neither deleted nor Local.
bool eligible(const catalog::model::Photo& photo);

// The path's metadata can be read, symbolic links followed (a folder
// counts as present).
bool exists_on_disk(const std::string& path);

// (id, recorded path) of every eligible photo whose path `exists` denies,
// in id order.
std::vector<std::pair<PhotoId, std::string>> missing_with(const catalog::Catalog& catalog,
                                                          const std::function<bool(const std::string&)>& exists);

// The recorded paths of all eligible photos in id order, duplicates kept.
std::vector<std::string> candidates(const catalog::Catalog& catalog);

// The relink record: the path's last component as the file name (the whole
// path without one), a file source with the path unchanged, no format.
catalog::Op relink_op(PhotoId id, const std::string& path);

// One library photo to search for.
struct FindCandidate {
  std::string path;
  // The catalog's content hash up to its first colon.
  std::optional<std::string> content_hash;
  PhotoId id = 0;
  std::uint64_t file_size = 0;
};

enum class FoundBy : std::uint8_t { Name, Content };

struct FoundFile {
  PhotoId id = 0;
  std::string from;
  std::string to;
  FoundBy by = FoundBy::Name;
  friend bool operator==(const FoundFile&, const FoundFile&) = default;
};

struct AmbiguousFile {
  PhotoId id = 0;
  std::string from;
  std::vector<std::string> candidates;
  friend bool operator==(const AmbiguousFile&, const AmbiguousFile&) = default;
};

struct FindPlan {
  std::vector<FoundFile> found;
  std::vector<AmbiguousFile> ambiguous;
  // Missing photos not relinked, the ambiguous ones included.
  std::uint64_t missing = 0;

  json::Value to_json() const;
  // Never fails: entries that do not read are dropped.
  static FindPlan from_json(const json::Value& params);
  friend bool operator==(const FindPlan&, const FindPlan&) = default;
};

// Every eligible photo, in id order, whether its file exists or not.
std::vector<FindCandidate> find_candidates(const catalog::Catalog& catalog);

// The content hash of a file as text, read in 1 MiB pieces; none when it
// cannot be read or is not a regular file.
std::optional<std::string> file_content_hash(const std::string& path);

// The matching of missing photos to the files of a walk (in walk order);
// `exists` is the existence test of the recorded paths.
FindPlan plan_find_in(const std::vector<FindCandidate>& candidates, const std::vector<std::string>& walked,
                      const std::function<bool(const std::string&)>& exists);

// Walks `folder` and decides which file is each missing photo's original;
// "{folder}: not a folder" when it is not one.
std::expected<FindPlan, std::string> plan_find_missing(const std::vector<FindCandidate>& candidates,
                                                       const std::string& folder);

// Relinks what of the plan still applies as one undo step "Find Missing
// Photos"; returns the committed plan's JSON.
std::expected<json::Value, EngineError> commit_find(Session& session, const FindPlan& plan);

}  // namespace osprane::engine::cmd::missing
