// A saved mask effect: the local adjustments it applies, which sliders it
// sets, optional brush settings and settings kept from imported presets.
#pragma once

#include <map>
#include <optional>
#include <string>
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
  friend bool operator==(const MaskEffect&, const MaskEffect&) = default;
};

}  // namespace osprane::engine::masks

OSPRANE_JSON_DECLARE(osprane::engine::masks::BrushSettings);
OSPRANE_JSON_DECLARE(osprane::engine::masks::MaskEffect);
