// Rename planning: every new name decided without touching a file. Names
// made unique within the batch and against files already on disk with
// "-1", "-2"…; a change of letter case alone keeps the photo's own file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/model/photo.h"
#include "json/value.h"

namespace osprane::engine::rename {

struct RenamePlan {
  std::string from;
  std::string to;
  std::optional<std::string> from_path;  // none for a photo without a file
  std::optional<std::string> to_path;
  catalog::model::PhotoId id = 0;
  friend bool operator==(const RenamePlan&, const RenamePlan&) = default;
};

// {"from", "from_path"?, "id", "to", "to_path"?}.
json::Value to_json(const RenamePlan& plan);
json::Value to_json(const std::vector<RenamePlan>& plans);

using ExistsProbe = std::function<bool(const std::string& path)>;
using SameFileProbe = std::function<bool(const std::string& a, const std::string& b)>;

// The photos that take part: unknown ids skipped, each file once.
std::vector<catalog::model::PhotoPtr> rename_photos(const catalog::Catalog& catalog,
                                                    const std::vector<catalog::model::PhotoId>& ids);

std::vector<RenamePlan> plan_rename_core(const std::vector<catalog::model::PhotoPtr>& photos, std::string_view tmpl,
                                         std::uint64_t start, const ExistsProbe& exists, const SameFileProbe& same_file);

// For the live preview: `taken` answers for candidate paths, the real file
// system for same files.
std::vector<RenamePlan> plan_rename_photos(const std::vector<catalog::model::PhotoPtr>& photos, std::string_view tmpl,
                                           std::uint64_t start, const std::function<bool(const std::string&)>& taken);

}  // namespace osprane::engine::rename
