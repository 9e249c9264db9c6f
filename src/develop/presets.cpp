#include "develop/presets.h"

#include <algorithm>
#include <cmath>

#include "develop/controls.h"
#include "develop/presets_json.h"
#include "develop/settings_json.h"
#include "json/record.h"

namespace osprane::develop::presets {

namespace {

using settings::DevelopSettings;
using settings::LocalAdjustments;
using settings::Mask;

constexpr std::string_view kProfileKeys[] = {"profile"};
constexpr std::string_view kTreatmentKeys[] = {"treatment"};
constexpr std::string_view kWhiteBalanceKeys[] = {"wb"};
constexpr std::string_view kLightKeys[] = {"light", "hdr"};
constexpr std::string_view kToneCurveKeys[] = {"curve"};
constexpr std::string_view kColorKeys[] = {"color"};
constexpr std::string_view kColorMixerKeys[] = {"mixer", "bw_mix", "point_colors"};
constexpr std::string_view kColorGradingKeys[] = {"grading"};
constexpr std::string_view kEffectsKeys[] = {"effects"};
constexpr std::string_view kVignetteKeys[] = {"vignette"};
constexpr std::string_view kGrainKeys[] = {"grain"};
constexpr std::string_view kDetailKeys[] = {"detail", "enhance"};
constexpr std::string_view kOpticsKeys[] = {"optics"};
constexpr std::string_view kGeometryKeys[] = {"geometry"};
constexpr std::string_view kCropKeys[] = {"crop", "orientation"};
constexpr std::string_view kMasksKeys[] = {"masks"};
constexpr std::string_view kSpotsKeys[] = {"spots"};
constexpr std::string_view kRedEyeKeys[] = {"red_eye"};
constexpr std::string_view kLensBlurKeys[] = {"lens_blur"};
constexpr std::string_view kCalibrationKeys[] = {"calibration"};

constexpr std::array<std::span<const std::string_view>, kGroupCount> kGroupKeys = {
    kProfileKeys,  kTreatmentKeys, kWhiteBalanceKeys, kLightKeys,  kToneCurveKeys, kColorKeys,   kColorMixerKeys,
    kColorGradingKeys, kEffectsKeys, kVignetteKeys,   kGrainKeys,  kDetailKeys,    kOpticsKeys,  kGeometryKeys,
    kCropKeys,     kMasksKeys,     kSpotsKeys,        kRedEyeKeys, kLensBlurKeys,  kCalibrationKeys,
};

// Below this distance from 1 an amount applies the patch as it stands.
constexpr double kFullAmountTolerance = 1e-9;

// The default record as a JSON value with every top-level key, "hdr"
// included: what a key that a photo's settings leave out stands for.
const json::Value& default_settings_json() {
  static const json::Value value = [] {
    const DevelopSettings defaults;
    json::Value v = defaults.to_json();
    v.insert("hdr", json::to_value(defaults.hdr));
    return v;
  }();
  return value;
}

bool is_float(const json::Value& v) { return v.kind() == json::Kind::Float; }

// Fades patch from base by t. `defaults` is the default record's value at
// the same place, or nullptr: with it, a key the base lacks is faded from
// the default's value (and below t 0.5 left out when the default lacks it
// too, so the photo keeps what it has), and a non-finite result becomes the
// default's number. Without it the plain rules hold.
json::Value scale(const json::Value& base, const json::Value& patch, double t, const json::Value* defaults,
                  bool mended) {
  if (base.is_number() && patch.is_number() && (is_float(base) || is_float(patch))) {
    const double b = *base.as_f64();
    const double p = *patch.as_f64();
    const double r = b + t * (p - b);
    if (std::isfinite(r)) return json::Value(r);
    if (mended && defaults != nullptr && defaults->is_number()) return *defaults;
    return json::Value();
  }
  if (base.is_object() && patch.is_object()) {
    json::Value out = json::Value::object();
    static const json::Value kNull;
    for (const auto& [key, p] : *patch.if_object()) {
      const json::Value* d = defaults != nullptr ? defaults->find(key) : nullptr;
      const json::Value* b = base.find(key);
      if (b == nullptr && mended) {
        if (d != nullptr) {
          b = d;
        } else {
          if (t >= 0.5) out.insert(key, p);
          continue;
        }
      }
      out.insert(key, scale(b != nullptr ? *b : kNull, p, t, d, mended));
    }
    return out;
  }
  return t >= 0.5 ? patch : base;
}


}  // namespace

std::string_view group_name(SettingsGroup group) { return json::enum_name(group); }

std::span<const std::string_view> group_keys(SettingsGroup group) {
  return kGroupKeys[static_cast<std::size_t>(group)];
}

std::vector<SettingsGroup> default_copy() {
  std::vector<SettingsGroup> out;
  for (SettingsGroup g : kAllGroups) {
    if (g == SettingsGroup::Crop || g == SettingsGroup::Masks || g == SettingsGroup::Spots ||
        g == SettingsGroup::RedEye) {
      continue;
    }
    out.push_back(g);
  }
  return out;
}

json::Value write_group(SettingsGroup group) { return json::Value(group_name(group)); }

json::Value write_groups(std::span<const SettingsGroup> groups) {
  json::Value out = json::Value::array();
  for (SettingsGroup g : groups) out.push_back(write_group(g));
  return out;
}

json::Result<SettingsGroup> read_group(const json::Value& value) { return json::from_value<SettingsGroup>(value); }

json::Result<std::vector<SettingsGroup>> read_groups(const json::Value& value) {
  return json::from_value<std::vector<SettingsGroup>>(value);
}

void deep_merge(json::Value& target, const json::Value& patch) {
  json::Value::Object* t = target.if_object();
  const json::Value::Object* p = patch.if_object();
  if (t == nullptr || p == nullptr) {
    target = patch;
    return;
  }
  for (const auto& [key, value] : *p) {
    auto it = t->find(key);
    if (it != t->end() && it->second.is_object() && value.is_object()) {
      deep_merge(it->second, value);
    } else {
      target.insert(key, value);
    }
  }
}

json::Value extract_groups(const DevelopSettings& settings, std::span<const SettingsGroup> groups) {
  const json::Value v = settings.to_json();
  json::Value out = json::Value::object();
  for (SettingsGroup g : groups) {
    for (std::string_view key : group_keys(g)) {
      if (const json::Value* x = v.find(key)) out.insert(std::string(key), *x);
    }
  }
  return out;
}

json::Value scale_patch(const json::Value& base, const json::Value& patch, double t) {
  return scale(base, patch, t, nullptr, false);
}

json::Result<DevelopSettings> apply_partial(const DevelopSettings& settings, const json::Value& patch, double t) {
  json::Result<DevelopSettings> result =
      std::abs(t - 1.0) < kFullAmountTolerance
          ? settings.merged(patch)
          : settings.merged(scale(settings.to_json(), patch, t, &default_settings_json(), true));
  if (!result) return result;
  controls::clamp_all(*result);
  return result;
}

Preset Preset::from_settings(std::string_view id, std::string_view name, std::string_view group,
                             const DevelopSettings& settings, std::span<const SettingsGroup> groups) {
  Preset p;
  p.id = std::string(id);
  p.name = std::string(name);
  p.group = std::string(group);
  p.settings = extract_groups(settings, groups);
  return p;
}

json::Result<DevelopSettings> Preset::apply(const DevelopSettings& photo, double t) const {
  const json::Value* carried = settings.find("masks");
  const json::Value::Array* masks = carried != nullptr ? carried->if_array() : nullptr;
  if (masks == nullptr || masks->empty()) return apply_partial(photo, settings, t);

  json::Value rest = settings;
  rest.if_object()->erase("masks");
  json::Result<DevelopSettings> result = apply_partial(photo, rest, t);
  if (!result) return result;

  std::uint32_t next = 0;
  for (const Mask& m : result->masks) next = std::max(next, m.id);
  for (const json::Value& element : *masks) {
    auto mask = json::from_value<Mask>(element);
    if (!mask) continue;
    const bool present = std::any_of(result->masks.begin(), result->masks.end(), [&](const Mask& have) {
      return have.name == mask->name && have.components == mask->components;
    });
    if (present) continue;
    mask->id = ++next;
    const double amount = mask->adjust.amount * t;
    mask->adjust.amount = std::isnan(amount) ? LocalAdjustments{}.amount : std::clamp(amount, 0.0, 200.0);
    result->masks.push_back(std::move(*mask));
  }
  return result;
}

json::Result<Preset> read_preset(const json::Value& value) { return json::from_value<Preset>(value); }

json::Result<Preset> read_preset_text(std::string_view text) { return json::from_text<Preset>(text); }

json::Result<std::vector<Preset>> read_preset_list(const json::Value& value) {
  return json::from_value<std::vector<Preset>>(value);
}

json::Result<std::vector<Preset>> read_preset_list_text(std::string_view text) {
  return json::from_text<std::vector<Preset>>(text);
}

namespace {

// Every preset with all six keys, in list order.
void write_presets(json::Writer& w, std::span<const Preset> presets) {
  w.begin_array();
  for (const Preset& p : presets) json::write(w, p);
  w.end_array();
}

}  // namespace

void append_preset_list(std::string& out, std::span<const Preset> presets, std::size_t depth) {
  json::StringSink sink{out};
  json::PrettyTextWriter<json::StringSink> w(sink, json::Writer::default_options(), depth);
  write_presets(w, presets);
}

std::string write_preset_document(std::string_view key, std::span<const Preset> presets) {
  std::string out;
  json::StringSink sink{out};
  json::PrettyTextWriter<json::StringSink> w(sink);
  w.begin_object();
  w.key(key);
  write_presets(w, presets);
  w.end_object();
  return out;
}

json::Value summary(std::span<const Preset> presets) {
  json::Value out = json::Value::array();
  for (const Preset& p : presets) {
    json::Value item = json::Value::object();
    item.insert("id", json::Value(p.id));
    item.insert("name", json::Value(p.name));
    item.insert("group", json::Value(p.group));
    item.insert("favorite", json::Value(p.favorite));
    item.insert("builtin", json::Value(p.builtin));
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<Preset> file_copies(std::span<const Preset> presets) {
  std::vector<Preset> out(presets.begin(), presets.end());
  for (Preset& p : out) {
    p.favorite = false;
    p.builtin = false;
  }
  return out;
}

std::vector<Preset> export_selection(std::span<const Preset> presets,
                                     std::optional<std::span<const std::string>> ids,
                                     std::optional<std::string_view> group) {
  std::vector<Preset> out;
  for (const Preset& p : presets) {
    bool take;
    if (ids) {
      take = std::find(ids->begin(), ids->end(), p.id) != ids->end();
    } else if (group) {
      take = p.group == *group;
    } else {
      take = !p.builtin;
    }
    if (take) out.push_back(p);
  }
  return out;
}

}  // namespace osprane::develop::presets

OSPRANE_JSON_DEFINE(osprane::develop::presets::SettingsGroup);
OSPRANE_JSON_DEFINE(osprane::develop::presets::Preset);
