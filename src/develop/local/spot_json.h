// JSON form of a retouching spot:
//   {"mode":"remove","points":[],"size":0.02,"feather":50.0,"opacity":100.0,"source_offset":null}
// All six keys always written (an absent source offset as null); every
// missing key takes the default spot's value. The mode is written as its
// name and also read from {"name":null}.
#pragma once

#include <array>
#include <string_view>

#include "develop/local/spot.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::SpotMode> {
  using Mode = osprane::develop::settings::SpotMode;
  static constexpr std::string_view name = "SpotMode";
  static constexpr std::array variants = {
      variant(Mode::Remove, "remove", "Remove"), variant(Mode::Heal, "heal", "Heal"),
      variant(Mode::Clone, "clone", "Clone"), variant(Mode::Fill, "fill", "Fill")};
};

template <>
struct osprane::json::Describe<osprane::develop::settings::Spot> {
  using S = osprane::develop::settings::Spot;
  static constexpr std::string_view name = "Spot";
  static constexpr auto fields =
      std::make_tuple(field("mode", &S::mode), field("points", &S::points), field("size", &S::size),
                      field("feather", &S::feather), field("opacity", &S::opacity),
                      field("source_offset", &S::source_offset));
};
