// Renaming photo files by template, editing capture times, and the names
// of the five colour labels with named sets of such names.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "catalog/model/ids.h"
#include "engine/error.h"
#include "engine/metadata/metadata_preset.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

using metadata::LabelSet;

// "Colors" and "Review", never stored.
std::vector<LabelSet> builtin_label_sets();

// {"current": name|null, "sets": [{"builtin", "name", "names"}]}.
json::Value label_sets_json(const Session& session);

struct RenameArgs {
  std::vector<catalog::model::PhotoId> ids;
  std::string tmpl;
  std::uint64_t start = 1;
};

// The targets, the template (as given) and the first sequence number.
std::expected<RenameArgs, EngineError> rename_args(const Session& session, const json::Value& params,
                                                   std::string_view id);

}  // namespace osprane::engine::cmd
