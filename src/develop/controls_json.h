// JSON form of a control's section, for the commands that take one.
//   Section  "light", "bwMix", ..., or {"light":null}; case matters
#pragma once

#include <string_view>

#include "develop/controls.h"
#include "json/record.h"

template <>
struct osprane::json::Describe<osprane::develop::controls::Section> {
  using S = osprane::develop::controls::Section;
  static constexpr std::string_view name = "Section";
  static constexpr std::array variants = {
      variant(S::Light, "light"),     variant(S::Curve, "curve"),       variant(S::Color, "color"),
      variant(S::Mixer, "mixer"),     variant(S::BwMix, "bwMix"),       variant(S::Grading, "grading"),
      variant(S::Effects, "effects"), variant(S::Vignette, "vignette"), variant(S::Grain, "grain"),
      variant(S::Detail, "detail"),   variant(S::Optics, "optics"),     variant(S::Geometry, "geometry"),
      variant(S::Profile, "profile"), variant(S::Calibration, "calibration"),
      variant(S::PointColor, "pointColor"), variant(S::RedEye, "redEye"),
  };
};
