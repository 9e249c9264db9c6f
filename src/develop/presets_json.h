// JSON form of develop presets and settings groups. Include only where the
// JSON form is needed (preset files, the library's preset list, commands).
//   Preset         {"id":..,"name":..,"group":..,"settings":..,"favorite":false,"builtin":false}
//                  or [id, name, group, settings, favorite?, builtin?]
//   SettingsGroup  "light", or {"light":null}; case matters
#pragma once

#include <string_view>

#include "develop/presets.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::presets::SettingsGroup> {
  using G = osprane::develop::presets::SettingsGroup;
  static constexpr std::string_view name = "SettingsGroup";
  static constexpr std::array variants = {
      variant(G::Profile, "profile"),           variant(G::Treatment, "treatment"),
      variant(G::WhiteBalance, "whiteBalance"), variant(G::Light, "light"),
      variant(G::ToneCurve, "toneCurve"),       variant(G::Color, "color"),
      variant(G::ColorMixer, "colorMixer"),     variant(G::ColorGrading, "colorGrading"),
      variant(G::Effects, "effects"),           variant(G::Vignette, "vignette"),
      variant(G::Grain, "grain"),               variant(G::Detail, "detail"),
      variant(G::Optics, "optics"),             variant(G::Geometry, "geometry"),
      variant(G::Crop, "crop"),                 variant(G::Masks, "masks"),
      variant(G::Spots, "spots"),               variant(G::RedEye, "redEye"),
      variant(G::LensBlur, "lensBlur"),         variant(G::Calibration, "calibration"),
  };
};

// The four texts and the settings are required; a missing "favorite" or
// "builtin" is false. The settings value is held and written unchanged.
template <>
struct osprane::json::Describe<osprane::develop::presets::Preset> {
  using P = osprane::develop::presets::Preset;
  static constexpr std::string_view name = "Preset";
  static constexpr auto fields = std::make_tuple(
      field("id", &P::id).required(),
      field("name", &P::name).required(),
      field("group", &P::group).required(),
      field("settings", &P::settings).required(),
      field("favorite", &P::favorite),
      field("builtin", &P::builtin));
};
