// JSON form of a red-eye record:
//   {"center":{"x":..,"y":..},"rx":..,"ry":..,"pupil_size":..,"darken":..,"pet":false,"catchlight":null}
// The first six keys are required; "catchlight" may be missing or null
// (absent) and is always written, as null when absent.
#pragma once

#include <string_view>

#include "develop/local/red_eye.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::RedEye> {
  using R = osprane::develop::settings::RedEye;
  static constexpr std::string_view name = "RedEye";
  static constexpr auto fields = std::make_tuple(
      field("center", &R::center).required(), field("rx", &R::rx).required(), field("ry", &R::ry).required(),
      field("pupil_size", &R::pupil_size).required(), field("darken", &R::darken).required(),
      field("pet", &R::pet).required(), field("catchlight", &R::catchlight));
};
