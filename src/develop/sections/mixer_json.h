// JSON form of Hsl and Mixer.
#pragma once

#include <string_view>

#include "develop/sections/mixer.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Hsl> {
  using Hsl = osprane::develop::settings::Hsl;
  static constexpr std::string_view name = "Hsl";
  static constexpr auto fields = std::make_tuple(
      field("hue", &Hsl::hue),
      field("sat", &Hsl::sat),
      field("lum", &Hsl::lum));
};

template <>
struct osprane::json::Describe<osprane::develop::settings::Mixer> {
  using Mixer = osprane::develop::settings::Mixer;
  static constexpr std::string_view name = "Mixer";
  static constexpr auto fields = std::make_tuple(
      field("red", &Mixer::red),
      field("orange", &Mixer::orange),
      field("yellow", &Mixer::yellow),
      field("green", &Mixer::green),
      field("aqua", &Mixer::aqua),
      field("blue", &Mixer::blue),
      field("purple", &Mixer::purple),
      field("magenta", &Mixer::magenta));
};
