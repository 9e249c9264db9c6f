// JSON form of the tone curve section.
#pragma once

#include <string_view>

#include "develop/sections/tone_curve.h"
#include "geom/geom_json.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::ToneCurve> {
  using ToneCurve = osprane::develop::settings::ToneCurve;
  static constexpr std::string_view name = "ToneCurve";
  static constexpr auto fields = std::make_tuple(
      field("highlights", &ToneCurve::highlights),
      field("lights", &ToneCurve::lights),
      field("darks", &ToneCurve::darks),
      field("shadows", &ToneCurve::shadows),
      field("split_shadows", &ToneCurve::split_shadows),
      field("split_mid", &ToneCurve::split_mid),
      field("split_highlights", &ToneCurve::split_highlights),
      field("master", &ToneCurve::master),
      field("red", &ToneCurve::red),
      field("green", &ToneCurve::green),
      field("blue", &ToneCurve::blue),
      field("refine_saturation", &ToneCurve::refine_saturation));
};
