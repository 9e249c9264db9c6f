// JSON form of Effects.
#pragma once

#include <string_view>

#include "develop/sections/effects.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Effects> {
  using Effects = osprane::develop::settings::Effects;
  static constexpr std::string_view name = "Effects";
  static constexpr auto fields = std::make_tuple(
      field("texture", &Effects::texture),
      field("clarity", &Effects::clarity),
      field("dehaze", &Effects::dehaze));
};
