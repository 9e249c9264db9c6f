// Point-curve presets: the three built-in shapes, the library's own saved
// under "curvePresets" of prefs.json, matching a photo's curves against
// them, the .qvcurve file, and the seven curve.* commands.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "develop/sections/tone_curve.h"
#include "engine/curves/curve_preset.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd::curves {

using engine::curves::CurvePoints;
using engine::curves::CurvePreset;
using develop::settings::ToneCurve;

inline constexpr std::string_view kCurveFileFormat = "osprane.curvePresets";

// "Linear", "Medium Contrast", "Strong Contrast", freshly made.
std::vector<CurvePreset> builtin_presets();
bool is_builtin_name(std::string_view name);
// Built-ins, then copies of the session's user presets.
std::vector<CurvePreset> all_presets(const Session& session);

// Finite points clamped to 0..1, sorted by x, near-equal x dropped (the
// first wins); empty when fewer than two remain or all lie on the
// diagonal.
CurvePoints normalize(const CurvePoints& points);
CurvePoints from_points(std::span<const geom::Point> points);
std::vector<geom::Point> to_points(const CurvePoints& pairs);

CurvePreset from_curve(std::string_view name, const ToneCurve& curve);
// Replaces the four point lists; parametric values stay.
void apply(const CurvePreset& preset, ToneCurve& curve);
bool matches(const CurvePreset& preset, const ToneCurve& curve);
std::optional<std::string> matching_preset(const Session& session, const ToneCurve& curve);
// {"current", "presets"}, the answer of curve.presets.
json::Value list(const Session& session);

// A channel ("all", "point", "parametric", "master"/"rgb"/"luma", "red",
// "green", "blue") back to linear; otherwise the message.
std::expected<void, std::string> reset_channel(ToneCurve& curve, std::string_view channel);

// The .qvcurve bytes: keys sorted, two-space indent, no built-in marks.
std::string to_file(std::span<const CurvePreset> presets);
// A full file, a bare array of presets or one preset object; presets
// without a name dropped.
std::expected<std::vector<CurvePreset>, std::string> parse_file(std::string_view bytes);

}  // namespace osprane::engine::cmd::curves
