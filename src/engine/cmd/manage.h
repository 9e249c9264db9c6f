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
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

// A named set of colour-label names in colour order; an empty text means
// the colour's own name.
struct LabelSet {
  std::string name;
  std::array<std::string, 5> names;
  friend bool operator==(const LabelSet&, const LabelSet&) = default;
};

// "Colors" and "Review", never stored.
std::vector<LabelSet> builtin_label_sets();

// {"current": name|null, "sets": [{"builtin", "name", "names"}]}.
json::Value label_sets_json(const Session& session);

// {"name", "names"} and back; a `names` that is not five texts fails.
json::Value label_sets_to_json(const std::vector<LabelSet>& sets);
std::expected<std::vector<LabelSet>, std::string> label_sets_from_json(const json::Value& value);

struct RenameArgs {
  std::vector<catalog::model::PhotoId> ids;
  std::string tmpl;
  std::uint64_t start = 1;
};

// The targets, the template (as given) and the first sequence number.
std::expected<RenameArgs, EngineError> rename_args(const Session& session, const json::Value& params,
                                                   std::string_view id);

}  // namespace osprane::engine::cmd
