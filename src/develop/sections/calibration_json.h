// JSON form of Calibration.
#pragma once

#include <string_view>

#include "develop/sections/calibration.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Calibration> {
  using Calibration = osprane::develop::settings::Calibration;
  static constexpr std::string_view name = "Calibration";
  static constexpr auto fields = std::make_tuple(
      field("shadows_tint", &Calibration::shadows_tint),
      field("red_hue", &Calibration::red_hue),
      field("red_sat", &Calibration::red_sat),
      field("green_hue", &Calibration::green_hue),
      field("green_sat", &Calibration::green_sat),
      field("blue_hue", &Calibration::blue_hue),
      field("blue_sat", &Calibration::blue_sat));
};
