// JSON form of Crop.
#pragma once

#include <string_view>

#include "develop/sections/crop.h"
#include "geom/geom_json.h"
#include "json/describe.h"

// "aspect" is written null when free; inside "geometry" every key is
// required (the crop geometry has no defaults of its own).
template <>
struct osprane::json::Describe<osprane::develop::settings::Crop> {
  using Crop = osprane::develop::settings::Crop;
  static constexpr std::string_view name = "Crop";
  static constexpr auto fields = std::make_tuple(
      field("geometry", &Crop::geometry),
      field("aspect", &Crop::aspect),
      field("flip_h", &Crop::flip_h),
      field("flip_v", &Crop::flip_v));
};
