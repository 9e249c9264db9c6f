// JSON form of a mask:
//   {"id":1,"name":"Mask 1","visible":true,"invert":false,"components":[...],"adjust":{...},"refine":25.0}
// "refine" is left out when it is zero (either sign); every missing key
// takes the default mask's value.
#pragma once

#include <string_view>

#include "develop/local/mask.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Mask> {
  using M = osprane::develop::settings::Mask;
  static constexpr std::string_view name = "Mask";
  static constexpr auto fields = std::make_tuple(
      field("id", &M::id), field("name", &M::name), field("visible", &M::visible), field("invert", &M::invert),
      field("components", &M::components), field("adjust", &M::adjust),
      field("refine", &M::refine).skip_if_equal(0.0));
};
