#include "engine/masks/mask_effect.h"

#include "json/record.h"

namespace osprane::engine::masks {
namespace {
struct GroupEmpty {
  bool operator()(const std::string& v) const { return v.empty(); }
};
struct FieldsEmpty {
  bool operator()(const std::vector<std::string>& v) const { return v.empty(); }
};
struct ExtraEmpty {
  bool operator()(const std::map<std::string, json::Value>& v) const { return v.empty(); }
};
}  // namespace
}  // namespace osprane::engine::masks

namespace osprane::json {

template <>
struct Describe<engine::masks::BrushSettings> {
  using T = engine::masks::BrushSettings;
  static constexpr std::string_view name = "BrushSettings";
  static constexpr auto fields =
      std::make_tuple(field("size", &T::size), field("feather", &T::feather), field("flow", &T::flow),
                      field("density", &T::density), field("auto_mask", &T::auto_mask));
};

// Left out when at rest: an empty group, field list or extra object, false
// switches and absent brush settings.
template <>
struct Describe<engine::masks::MaskEffect> {
  using T = engine::masks::MaskEffect;
  static constexpr std::string_view name = "MaskEffect";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("adjust", &T::adjust),
      field("group", &T::group).skip_if(engine::masks::GroupEmpty{}),
      field("favorite", &T::favorite).skip_if_equal(false),
      field("fields", &T::fields).skip_if(engine::masks::FieldsEmpty{}),
      field("with_amount", &T::with_amount).skip_if_equal(false), field("brush", &T::brush).skip_if_none(),
      field("extra", &T::extra).skip_if(engine::masks::ExtraEmpty{}));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::masks::BrushSettings);
OSPRANE_JSON_DEFINE(osprane::engine::masks::MaskEffect);

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace osprane::engine::masks {

using develop::settings::LocalAdjustments;

namespace {

using Member = double LocalAdjustments::*;

// The twenty JSON keys with their members; the first nineteen are the
// effect sliders in canonical order.
constexpr std::array<std::pair<std::string_view, Member>, 20> kEffectMembers = {{
    {"temp", &LocalAdjustments::temp},
    {"tint", &LocalAdjustments::tint},
    {"exposure", &LocalAdjustments::exposure},
    {"contrast", &LocalAdjustments::contrast},
    {"highlights", &LocalAdjustments::highlights},
    {"shadows", &LocalAdjustments::shadows},
    {"whites", &LocalAdjustments::whites},
    {"blacks", &LocalAdjustments::blacks},
    {"texture", &LocalAdjustments::texture},
    {"clarity", &LocalAdjustments::clarity},
    {"dehaze", &LocalAdjustments::dehaze},
    {"hue", &LocalAdjustments::hue},
    {"saturation", &LocalAdjustments::saturation},
    {"sharpness", &LocalAdjustments::sharpness},
    {"noise", &LocalAdjustments::noise},
    {"moire", &LocalAdjustments::moire},
    {"defringe", &LocalAdjustments::defringe},
    {"color_hue", &LocalAdjustments::color_hue},
    {"color_sat", &LocalAdjustments::color_sat},
    {"amount", &LocalAdjustments::amount},
}};

constexpr double kChangedEpsilon = 1e-9;
constexpr double kMatchEpsilon = 1e-6;

const Member* effect_member(std::string_view key) {
  for (const auto& [name, member] : kEffectMembers) {
    if (name == key) return &member;
  }
  return nullptr;
}

double effect_clamp_or(double value, double lo, double hi, double fallback) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

bool effect_close(double a, double b) { return std::abs(a - b) < kMatchEpsilon; }

}  // namespace

std::optional<std::size_t> effect_field_index(std::string_view name) {
  for (std::size_t i = 0; i < kEffectFields.size(); ++i) {
    if (kEffectFields[i] == name) return i;
  }
  return std::nullopt;
}

double get(const LocalAdjustments& adjust, std::string_view key) {
  const Member* member = effect_member(key);
  return member ? adjust.*(*member) : 0.0;
}

LocalAdjustments set(LocalAdjustments adjust, std::string_view key, double value) {
  const Member* member = effect_member(key);
  if (member && std::isfinite(value)) adjust.*(*member) = value;
  return adjust;
}

LocalAdjustments clamp_local(LocalAdjustments adjust) {
  for (const auto& [name, member] : kEffectMembers) {
    double lo = -100.0;
    double hi = 100.0;
    if (name == "exposure") {
      lo = -4.0, hi = 4.0;
    } else if (name == "color_hue") {
      lo = 0.0, hi = 360.0;
    } else if (name == "color_sat") {
      lo = 0.0, hi = 100.0;
    } else if (name == "amount") {
      lo = 0.0, hi = 200.0;
    }
    adjust.*member = effect_clamp_or(adjust.*member, lo, hi, 0.0);
  }
  return adjust;
}

std::vector<std::string> changed_fields(const LocalAdjustments& adjust) {
  std::vector<std::string> out;
  for (std::string_view name : kEffectFields) {
    if (name == "color_hue") continue;
    if (std::abs(get(adjust, name)) > kChangedEpsilon) out.emplace_back(name);
  }
  if (std::abs(adjust.color_sat) > kChangedEpsilon) out.emplace_back("color_hue");
  return out;
}

BrushSettings normalized_brush(BrushSettings brush) {
  brush.size = effect_clamp_or(brush.size, 0.002, 0.5, 0.04);
  brush.feather = effect_clamp_or(brush.feather, 0.0, 100.0, 50.0);
  brush.flow = effect_clamp_or(brush.flow, 1.0, 100.0, 100.0);
  brush.density = effect_clamp_or(brush.density, 1.0, 100.0, 100.0);
  return brush;
}

std::vector<std::string> MaskEffect::field_list() const {
  std::vector<std::string> out;
  for (std::string_view name : kEffectFields) {
    if (fields.empty() || std::find(fields.begin(), fields.end(), name) != fields.end()) out.emplace_back(name);
  }
  return out;
}

MaskEffect MaskEffect::normalized() const {
  MaskEffect out = *this;
  out.name = std::string(base::trim_white_space(base::utf8_lossy(out.name)));
  out.group = std::string(base::trim_white_space(base::utf8_lossy(out.group)));
  if (!out.with_amount) out.adjust.amount = 100.0;
  out.adjust = clamp_local(out.adjust);
  std::erase_if(out.fields, [](const std::string& f) { return !effect_field_index(f); });
  const auto has = [&](std::string_view f) { return std::find(out.fields.begin(), out.fields.end(), f) != out.fields.end(); };
  if (has("color_sat") && !has("color_hue")) out.fields.emplace_back("color_hue");
  std::stable_sort(out.fields.begin(), out.fields.end(),
                   [](const std::string& a, const std::string& b) { return *effect_field_index(a) < *effect_field_index(b); });
  out.fields.erase(std::unique(out.fields.begin(), out.fields.end()), out.fields.end());
  if (out.fields.size() == kEffectFields.size()) out.fields.clear();
  if (out.brush) out.brush = normalized_brush(*out.brush);
  return out;
}

LocalAdjustments MaskEffect::apply(const LocalAdjustments& target) const {
  LocalAdjustments out = target;
  if (fields.empty()) {
    out = adjust;
    out.amount = target.amount;
  } else {
    for (const auto& key : field_list()) out = set(out, key, get(adjust, key));
  }
  if (with_amount) out.amount = adjust.amount;
  return out;
}

bool MaskEffect::matches(const LocalAdjustments& candidate) const {
  const bool hue_free = std::abs(adjust.color_sat) < kChangedEpsilon && std::abs(candidate.color_sat) < kChangedEpsilon;
  for (const auto& key : field_list()) {
    if (key == "color_hue" && hue_free) continue;
    if (!effect_close(get(adjust, key), get(candidate, key))) return false;
  }
  return !with_amount || effect_close(adjust.amount, candidate.amount);
}

bool MaskEffect::is_empty() const {
  if (!extra.empty()) return false;
  const auto changed = changed_fields(adjust);
  if (fields.empty()) return changed.empty();
  const auto listed = field_list();
  return std::none_of(changed.begin(), changed.end(), [&](const std::string& key) {
    return std::find(listed.begin(), listed.end(), key) != listed.end();
  });
}

}  // namespace osprane::engine::masks
