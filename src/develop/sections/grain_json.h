// JSON form of Grain.
#pragma once

#include <string_view>

#include "develop/sections/grain.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Grain> {
  using Grain = osprane::develop::settings::Grain;
  static constexpr std::string_view name = "Grain";
  static constexpr auto fields = std::make_tuple(
      field("amount", &Grain::amount),
      field("size", &Grain::size),
      field("roughness", &Grain::roughness),
      field("seed", &Grain::seed));
};
