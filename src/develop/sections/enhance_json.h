// JSON form of Enhance.
#pragma once

#include <string_view>

#include "develop/sections/enhance.h"
#include "json/describe.h"

// "denoise_on" is written only when set, never as null, so an absent switch
// and a false one give different bytes (and hashes).
template <>
struct osprane::json::Describe<osprane::develop::settings::Enhance> {
  using Enhance = osprane::develop::settings::Enhance;
  static constexpr std::string_view name = "Enhance";
  static constexpr auto fields = std::make_tuple(
      field("denoise", &Enhance::denoise),
      field("denoise_on", &Enhance::denoise_on).skip_if_none(),
      field("raw_details", &Enhance::raw_details),
      field("super_resolution", &Enhance::super_resolution));
};
