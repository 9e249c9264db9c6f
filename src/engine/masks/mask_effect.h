// A saved mask effect: the local adjustments it applies, which sliders it
// sets, optional brush settings and settings kept from imported presets.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "develop/local/local_adjustments.h"
#include "json/declare.h"
#include "json/value.h"

namespace osprane::engine::masks {

struct BrushSettings {
  double size = 0.04;
  double feather = 50.0;
  double flow = 100.0;
  double density = 100.0;
  bool auto_mask = false;
  friend bool operator==(const BrushSettings&, const BrushSettings&) = default;
};

struct MaskEffect {
  // Effects are told apart by name, ignoring ASCII letter case.
  std::string name;
  develop::settings::LocalAdjustments adjust;
  std::string group;
  bool favorite = false;
  // The sliders it sets; empty: all nineteen.
  std::vector<std::string> fields;
  bool with_amount = false;
  std::optional<BrushSettings> brush;
  // Settings of an imported preset with no local adjustment of their own.
  std::map<std::string, json::Value> extra;

  // The sliders it sets, in table order (all nineteen when `fields` is
  // empty; unknown names and repeats left out).
  std::vector<std::string> field_list() const;
  // Trimmed name and group, values clamped, the field list canonical, brush
  // values in range.
  MaskEffect normalized() const;
  // The target with this effect's sliders (and amount when it carries it).
  develop::settings::LocalAdjustments apply(const develop::settings::LocalAdjustments& target) const;
  // Whether the candidate already shows this effect (within 1e-6).
  bool matches(const develop::settings::LocalAdjustments& candidate) const;
  // Keeps no settings and changes none of the sliders it carries.
  bool is_empty() const;

  friend bool operator==(const MaskEffect&, const MaskEffect&) = default;
};

// The nineteen sliders an effect can set, in their canonical order.
inline constexpr std::array<std::string_view, 19> kEffectFields = {
    "temp",   "tint",      "exposure", "contrast",   "highlights", "shadows", "whites",
    "blacks", "texture",   "clarity",  "dehaze",     "hue",        "saturation", "sharpness",
    "noise",  "moire",     "defringe", "color_hue",  "color_sat"};

// Position of a slider name in kEffectFields; none for any other text.
std::optional<std::size_t> effect_field_index(std::string_view name);
// The value under one of the twenty JSON keys; 0 for any other key.
double get(const develop::settings::LocalAdjustments& adjust, std::string_view key);
// A copy with one key replaced; unchanged for an unknown key or a value
// that is not finite.
develop::settings::LocalAdjustments set(develop::settings::LocalAdjustments adjust, std::string_view key,
                                        double value);
// Values held in the local-adjustment ranges (non-finite: 0): exposure
// -4..4, color_hue 0..360, color_sat 0..100, amount 0..200, others
// -100..100.
develop::settings::LocalAdjustments clamp_local(develop::settings::LocalAdjustments adjust);
// The sliders changed from neutral (beyond 1e-9), color_hue only with
// color_sat.
std::vector<std::string> changed_fields(const develop::settings::LocalAdjustments& adjust);
// Brush values repaired into their ranges.
BrushSettings normalized_brush(BrushSettings brush);

}  // namespace osprane::engine::masks

OSPRANE_JSON_DECLARE(osprane::engine::masks::BrushSettings);
OSPRANE_JSON_DECLARE(osprane::engine::masks::MaskEffect);
