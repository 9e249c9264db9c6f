// The mask commands: masks and their components, brush strokes, colour
// ranges, AI object and prompt selections, the segmentation model's
// commands and mask management. What the handlers share lives here: the
// parameter rules, the target-mask rule, the shape builder, the AI
// resolver, the edit-and-commit frame and the segmentation guard, so the
// spot, red-eye and mask-effect commands use the same rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/function_ref.h"
#include "develop/local/brush_stroke.h"
#include "develop/local/local_adjustments.h"
#include "develop/local/mask.h"
#include "develop/local/mask_shape.h"
#include "develop/local/seg_mask.h"
#include "develop/settings.h"
#include "engine/error.h"
#include "engine/segment/click.h"
#include "geom/point.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::masks {

using develop::settings::BrushStroke;
using develop::settings::DevelopSettings;
using develop::settings::LocalAdjustments;
using develop::settings::Mask;
using develop::settings::MaskComponent;
using develop::settings::MaskShape;
using develop::settings::SegMask;
using MaskAnswer = std::expected<json::Value, EngineError>;

// ---- Parameter rules shared by the mask, spot and red-eye commands ----

// A non-negative JSON integer under `key` (an `id`, `component` or index);
// anything else (missing, negative, fractional, text, null) is none.
std::optional<std::uint64_t> index_param(const json::Value& params, std::string_view key);
// The `id` parameter as a mask id: its low 32 bits.
std::optional<std::uint32_t> id_param(const json::Value& params);
// JSON true or false under `key`; anything else is none.
std::optional<bool> bool_param(const json::Value& params, std::string_view key);
// Any JSON number under `key` as a double.
std::optional<double> number_param(const json::Value& params, std::string_view key);
// An array whose first two items are numbers.
std::optional<geom::Point> point_of(const json::Value& value);
std::optional<geom::Point> point_param(const json::Value& params, std::string_view key);
// The items that are arrays of at least two numbers, as points (first two
// numbers; not clamped); others skipped.
std::vector<geom::Point> point_list(const json::Value& array);
// The items that are arrays of at least three numbers (first three).
std::vector<std::array<double, 3>> sample_list(const json::Value& array);
// The include points as positive clicks, then the exclude points.
std::vector<segment::Click> clicks_of(const std::vector<geom::Point>& include,
                                      const std::vector<geom::Point>& exclude);

// ---- The target mask ----

// The `id` parameter, else the selected mask, else
// "no mask selected (give `id`)".
std::expected<std::uint32_t, EngineError> mask_id(const json::Value& params, std::optional<std::uint32_t> selected);
// The first mask with this id; "no mask {id}" otherwise.
std::expected<Mask*, EngineError> find_mask(DevelopSettings& settings, std::uint32_t id);
// The active photo (the catalog must hold it) and a copy of its settings
// (the defaults when it has none); "no active photo" otherwise.
std::expected<std::pair<std::uint64_t, DevelopSettings>, EngineError> active_settings(const Session& session);

// ---- Local adjustment ranges ----

// Exposure -4..4; color_hue 0..360; color_sat 0..100; amount 0..200; the
// rest -100..100. A value that is not finite becomes 0.
LocalAdjustments clamp_local(LocalAdjustments adjust);

// ---- Shapes and AI ----

// "unknown mask kind `{kind}` (brush|linear|…|prompt)".
std::string unknown_kind_message(std::string_view kind);
// A shape of the named kind from the parameters, with the defaults of each
// kind; the unknown-kind error for any other kind text (case matters).
std::expected<MaskShape, EngineError> shape_from(std::string_view kind, const json::Value& params);
// The `seg` parameter read as a stored segmentation; none, silently, when
// it is missing or does not read.
std::optional<SegMask> seg_param(const json::Value& params);

// What a new shape still needs from the segmentation service.
struct LaterNothing {};
struct LaterClicks {
  std::vector<geom::Point> include;
  std::vector<geom::Point> exclude;
};
struct LaterText {
  std::string text;
};
using Later = std::variant<LaterNothing, LaterClicks, LaterText>;

// Settles the AI part of a new object or prompt shape: segments it now
// (storing `seg` in the shape), or says what to queue once the component
// exists; other shapes and shapes given a `seg` need nothing.
std::expected<Later, EngineError> resolve_ai(Session& session, MaskShape& shape);
// For LaterClicks queues the click segmentation of that component and adds
// "pending": true to the answer; otherwise the answer unchanged.
MaskAnswer queue_later(Session& session, const Later& later, std::uint32_t mask, std::size_t component,
                       json::Value answer);

// The model check, then one call into the segmentation service; a text
// error of the call becomes a message error.
std::expected<void, EngineError> require_model(Session& session);
template <class Call>
auto segment(Session& session, Call&& call)
    -> std::expected<typename decltype(call())::value_type, EngineError> {
  if (auto ready = require_model(session); !ready) return std::unexpected(std::move(ready.error()));
  auto result = call();
  if (!result) return std::unexpected(EngineError::message(std::move(result.error())));
  if constexpr (std::is_void_v<typename decltype(call())::value_type>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// ---- The edit frame ----

// One edit of the active photo's settings: the edit gets a copy of the
// settings and of the selected mask; on success the copy is committed with
// the label as one undo step, and only then the selected mask is written
// back. Answers {"activeMask": the selection after, or null}.
using Edit = base::FunctionRef<std::expected<void, EngineError>(DevelopSettings&, std::optional<std::uint32_t>&)>;
MaskAnswer masks_edit(Session& session, std::string_view label, Edit edit);
// {"activeMask": id or null}.
json::Value active_mask_answer(std::optional<std::uint32_t> selected);

// ---- Brush strokes ----

// The strokes that join `next` to the end of `previous` (which has at least
// one point): one stroke starting at the previous last point when the brush
// is unchanged, else a bridge of up to 64 two-point strokes tapering from
// the old size, feather, flow and pressure to the new, then `next` when it
// has two points or more.
std::vector<BrushStroke> connected_strokes(const BrushStroke& previous, const BrushStroke& next);

// ---- Segmentation model facts ----

inline constexpr std::uint64_t kSam3SizeBytes = 3439938512ull;
inline constexpr std::string_view kSam3Licence = "SAM License (Meta)";
inline constexpr std::string_view kSam3LicenceUrl = "https://github.com/facebookresearch/sam3/blob/main/LICENSE";
// Most include and exclude clicks one object selection takes.
inline constexpr std::size_t kMaxObjectClicks = 64;
// Most samples one colour-range component keeps.
inline constexpr std::size_t kMaxColorSamples = 5;

}  // namespace osprane::engine::cmd::masks

namespace osprane::engine::cmd::mask_effects {

// The adjustments a new mask of the kind ("brush", "radial", …) starts
// with: the kind's default mask effect laid over neutral adjustments and
// clamped, else neutral (all 0, amount 100).
develop::settings::LocalAdjustments new_mask_adjust(const Session& session, std::string_view kind);

}  // namespace osprane::engine::cmd::mask_effects
