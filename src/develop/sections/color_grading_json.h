// JSON form of Wheel and ColorGrading.
#pragma once

#include <string_view>

#include "develop/sections/color_grading.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Wheel> {
  using Wheel = osprane::develop::settings::Wheel;
  static constexpr std::string_view name = "Wheel";
  static constexpr auto fields = std::make_tuple(
      field("hue", &Wheel::hue),
      field("sat", &Wheel::sat),
      field("lum", &Wheel::lum));
};

template <>
struct osprane::json::Describe<osprane::develop::settings::ColorGrading> {
  using ColorGrading = osprane::develop::settings::ColorGrading;
  static constexpr std::string_view name = "ColorGrading";
  static constexpr auto fields = std::make_tuple(
      field("shadows", &ColorGrading::shadows),
      field("midtones", &ColorGrading::midtones),
      field("highlights", &ColorGrading::highlights),
      field("global", &ColorGrading::global),
      field("blending", &ColorGrading::blending),
      field("balance", &ColorGrading::balance));
};
