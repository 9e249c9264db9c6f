// JSON form of PointColor.
#pragma once

#include <string_view>

#include "develop/sections/point_color.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::PointColor> {
  using PointColor = osprane::develop::settings::PointColor;
  static constexpr std::string_view name = "PointColor";
  static constexpr auto fields = std::make_tuple(
      field("lum", &PointColor::lum),
      field("chroma", &PointColor::chroma),
      field("hue", &PointColor::hue),
      field("hue_shift", &PointColor::hue_shift),
      field("sat_shift", &PointColor::sat_shift),
      field("lum_shift", &PointColor::lum_shift),
      field("variance", &PointColor::variance),
      field("range", &PointColor::range),
      field("hue_range", &PointColor::hue_range),
      field("sat_range", &PointColor::sat_range),
      field("lum_range", &PointColor::lum_range));
};
