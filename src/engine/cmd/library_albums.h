// Pieces of the album commands shared with the session and front ends: the
// filter of what the view shows (saved by a new smart album), merging
// partial rules onto a filter with their checks, and the rule-field list of
// the smart-album editor.
#pragma once

#include <expected>
#include <optional>

#include "catalog/catalog.h"
#include "catalog/query.h"
#include "engine/error.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

// `partial` merged onto `base`, then its rule problems (for the album
// being edited) joined with "; " as invalid parameters.
std::expected<catalog::query::Filter, EngineError> merge_rules(const catalog::query::Filter& base,
                                                               const json::Value& partial,
                                                               const catalog::Catalog& catalog,
                                                               std::optional<catalog::model::AlbumId> album);

// The filter that shows what the view shows now: a smart album's rules
// with the filter bar laid over them, or the source's condition added to
// the filter bar (never selecting deleted photos).
catalog::query::Filter view_rules(const Session& session);

// The 47 rule fields with label, kind, group, operators and choices.
json::Value rule_fields_json();

}  // namespace osprane::engine::cmd
