// Pieces of the marking commands that other commands and the tests use:
// reading a rating or a label, the flag steps, quarter turns of the develop
// settings, face-box reading, moving photos to Recently Deleted and
// choosing the photo that follows a deletion.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "catalog/model/enums.h"
#include "catalog/model/ids.h"
#include "develop/settings.h"
#include "engine/error.h"
#include "geom/orientation.h"
#include "geom/rect.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

// `rating`: any number, truncated toward zero, within 0..5.
std::expected<std::uint8_t, EngineError> read_rating(const json::Value& params);
// `label`: absent, not a text or "none" remove the label; else a colour
// name, ASCII case ignored.
std::expected<std::optional<catalog::model::ColorLabel>, EngineError> read_label(const json::Value& params);

// none → pick → reject → none.
catalog::model::Flag cycled_flag(catalog::model::Flag flag);
// reject → none → pick (pick stays).
catalog::model::Flag raised_flag(catalog::model::Flag flag);
// pick → none → reject (reject stays).
catalog::model::Flag lowered_flag(catalog::model::Flag flag);

// The next orientation of its cycle (mirrored or not) a quarter turn on.
geom::Orientation turned(geom::Orientation orientation, bool clockwise);
// A quarter turn of the settings: orientation, crop rectangle, aspect.
void turn_settings(develop::settings::DevelopSettings& settings, bool clockwise);

// `rect` {x0, y0, x1, y1}: corners ordered, clamped to 0..1, at least half
// a percent each way.
std::expected<geom::Rect, EngineError> read_region_box(const json::Value& params);

// Marks the photos deleted and takes them out of their stacks, one undo
// step under `label`; the number of ids (nothing at all for none).
std::expected<std::size_t, EngineError> mark_deleted(Session& session, std::span<const catalog::model::PhotoId> ids,
                                                     std::string_view label);

// After a deletion: keeps the selection to what is still in view and moves
// the active photo to the next (else the previous) photo of `before`.
void select_after_deletion(Session& session, std::span<const catalog::model::PhotoId> before);

}  // namespace osprane::engine::cmd
