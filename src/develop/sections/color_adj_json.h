// JSON form of ColorAdj.
#pragma once

#include <string_view>

#include "develop/sections/color_adj.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::ColorAdj> {
  using ColorAdj = osprane::develop::settings::ColorAdj;
  static constexpr std::string_view name = "ColorAdj";
  static constexpr auto fields = std::make_tuple(
      field("vibrance", &ColorAdj::vibrance),
      field("saturation", &ColorAdj::saturation));
};
