// JSON form of BwMix.
#pragma once

#include <string_view>

#include "develop/sections/bw_mix.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::BwMix> {
  using BwMix = osprane::develop::settings::BwMix;
  static constexpr std::string_view name = "BwMix";
  static constexpr auto fields = std::make_tuple(
      field("red", &BwMix::red),
      field("orange", &BwMix::orange),
      field("yellow", &BwMix::yellow),
      field("green", &BwMix::green),
      field("aqua", &BwMix::aqua),
      field("blue", &BwMix::blue),
      field("purple", &BwMix::purple),
      field("magenta", &BwMix::magenta));
};
