// JSON form of LensBlur.
#pragma once

#include <string_view>

#include "develop/sections/lens_blur.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::LensBlur> {
  using LensBlur = osprane::develop::settings::LensBlur;
  static constexpr std::string_view name = "LensBlur";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &LensBlur::enabled),
      field("amount", &LensBlur::amount),
      field("focal_distance", &LensBlur::focal_distance),
      field("focal_range", &LensBlur::focal_range));
};
