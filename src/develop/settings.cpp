#include "develop/settings.h"

#include <algorithm>
#include <cmath>

#include "base/hash.h"
#include "develop/controls.h"
#include "develop/presets.h"
#include "develop/settings_json.h"
#include "geom/geom_json.h"
#include "json/record.h"
#include "json/value.h"

namespace osprane::develop::settings {

namespace {

// Every row of the section back to its default, through the control
// table, so that resets clamp and default exactly like slider writes.
void reset_rows(DevelopSettings& s, controls::Section section) {
  for (const controls::ControlSpec& spec : controls::CONTROLS) {
    if (spec.section == section) controls::set(s, spec.id, spec.default_value);
  }
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const json::WriteOptions& stored_options() {
  static const json::WriteOptions options = stored_write_options();
  return options;
}

}  // namespace

DevelopSettings DevelopSettings::for_raw(double temperature, double tint) {
  DevelopSettings s;
  s.wb.temp = temperature;
  s.wb.tint = tint;
  s.detail.sharpen_amount = 40.0;
  s.detail.nr_color = 25.0;
  return s;
}

std::uint64_t DevelopSettings::hash64() const {
  // The plain writer: the key must tell apart everything the text tells
  // apart, non-finite numbers (null) included. The bytes are folded in as
  // they are written; no text is kept.
  base::Fnv hasher;
  json::write_text(hasher, *this);
  return hasher.finish();
}

json::Value DevelopSettings::to_json() const { return json::to_value(*this, stored_options()); }

std::string DevelopSettings::to_json_text() const { return json::to_text(*this, stored_options()); }

json::Result<DevelopSettings> DevelopSettings::from_json(const json::Value& value) {
  return json::from_value<DevelopSettings>(value);
}

json::Result<DevelopSettings> DevelopSettings::read_json_value(json::Value&& value) {
  json::Value consumed = std::move(value);
  return json::from_value<DevelopSettings>(consumed);
}

json::Result<DevelopSettings> DevelopSettings::read_json_text(std::string_view text) {
  return json::from_text<DevelopSettings>(text);
}

json::Result<DevelopSettings> DevelopSettings::merged(const json::Value& patch) const {
  // Straight into a copy of the record where that gives what the stored
  // form would; otherwise through the stored form itself.
  json::Result<DevelopSettings> result = [&]() -> json::Result<DevelopSettings> {
    DevelopSettings direct = *this;
    if (json::merge_record(patch, direct)) return direct;
    json::Value v = to_json();
    presets::deep_merge(v, patch);
    return from_json(v);
  }();
  if (!result) return result;
  // Numbers given on the old relative scale must not be read as kelvin.
  if (const json::Value* wb = patch.find("wb"); wb != nullptr && wb->is_object()) {
    if ((wb->find("temp") != nullptr || wb->find("tint") != nullptr) && wb->find("scale") == nullptr) {
      result->wb.scale = WbScale::Legacy;
    }
  }
  return result;
}

bool DevelopSettings::is_unedited() const {
  DevelopSettings reference;
  reference.wb = wb;
  reference.process = process;
  return reference == *this;
}

bool DevelopSettings::section_enabled(std::string_view name) const { return !listed(disabled_sections, name); }

void DevelopSettings::set_section_enabled(std::string_view name, bool enabled) {
  std::erase_if(disabled_sections, [&](const std::string& s) { return s == name; });
  if (!enabled) disabled_sections.emplace_back(name);
}

void DevelopSettings::reset_section(controls::Section section) {
  reset_rows(*this, section);
  switch (section) {
    case controls::Section::Curve: {
      const ToneCurve fresh;
      curve.master.clear();
      curve.red.clear();
      curve.green.clear();
      curve.blue.clear();
      curve.highlights = fresh.highlights;
      curve.lights = fresh.lights;
      curve.darks = fresh.darks;
      curve.shadows = fresh.shadows;
      curve.split_shadows = fresh.split_shadows;
      curve.split_mid = fresh.split_mid;
      curve.split_highlights = fresh.split_highlights;
      curve.refine_saturation = fresh.refine_saturation;
      break;
    }
    case controls::Section::Color:
      wb.mode = WbMode::AsShot;
      break;
    case controls::Section::Detail:
      enhance.denoise_on.reset();
      break;
    default:
      break;
  }
}

SettingsView DevelopSettings::effective() const {
  const bool light_off = listed(disabled_sections, "light");
  const bool color_off = listed(disabled_sections, "color");
  const bool detail_off = listed(disabled_sections, "detail");
  if (!light_off && !color_off && !detail_off) return SettingsView(*this);
  DevelopSettings s = *this;
  if (light_off) {
    reset_rows(s, controls::Section::Light);
    s.reset_section(controls::Section::Curve);
  }
  if (color_off) {
    reset_rows(s, controls::Section::Color);
    s.wb.mode = WbMode::AsShot;
    reset_rows(s, controls::Section::Mixer);
    reset_rows(s, controls::Section::BwMix);
    reset_rows(s, controls::Section::Grading);
    s.point_colors.clear();
  }
  if (detail_off) {
    reset_rows(s, controls::Section::Detail);
    s.enhance.denoise_on.reset();
  }
  return SettingsView(std::move(s));
}

SettingsView DevelopSettings::sdr_rendition() const {
  if (!hdr.enabled) return SettingsView(*this);
  DevelopSettings s = *this;
  s.hdr.enabled = false;
  auto add = [](double value, double offset) { return std::clamp(value + offset, -100.0, 100.0); };
  s.light.exposure = std::clamp(light.exposure + hdr.sdr_brightness / 100.0, -5.0, 5.0);
  s.light.contrast = add(light.contrast, hdr.sdr_contrast);
  s.light.highlights = add(light.highlights, hdr.sdr_highlights);
  s.light.shadows = add(light.shadows, hdr.sdr_shadows);
  s.light.whites = add(light.whites, hdr.sdr_whites);
  s.effects.clarity = add(effects.clarity, hdr.sdr_clarity);
  return SettingsView(std::move(s));
}

float DevelopSettings::denoise_amount() const {
  const double d = enhance.denoise;
  if (!std::isfinite(d)) return 0.0f;
  const bool on = enhance.denoise_on.value_or(d > 0.0);
  if (!on || listed(disabled_sections, "detail")) return 0.0f;
  return static_cast<float>(std::clamp(d / 100.0, 0.0, 1.0));
}

std::uint32_t DevelopSettings::next_mask_id() const {
  std::uint32_t largest = 0;
  for (const Mask& m : masks) largest = std::max(largest, m.id);
  return largest + 1;
}

SharedSettings default_shared() { return std::make_shared<DevelopSettings>(); }

SharedSettings share(DevelopSettings settings) { return std::make_shared<DevelopSettings>(std::move(settings)); }

DevelopSettings& make_mut(SharedSettings& handle) {
  if (!handle) {
    handle = default_shared();
  } else if (handle.use_count() != 1) {
    handle = std::make_shared<DevelopSettings>(*handle);
  }
  // Every handle is made from a non-const record (default_shared, share,
  // the JSON readers), and this handle is its only owner now.
  return const_cast<DevelopSettings&>(*handle);
}

}  // namespace osprane::develop::settings

OSPRANE_JSON_DEFINE(osprane::develop::settings::DevelopSettings);
