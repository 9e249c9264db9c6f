// JSON form of a found blemish in the mask commands' replies.
#pragma once

#include <string_view>

#include "json/record.h"
#include "pipeline/analysis/blemish.h"

template <>
struct osprane::json::Describe<osprane::pipeline::blemish::Blemish> {
  using B = osprane::pipeline::blemish::Blemish;
  static constexpr std::string_view name = "Blemish";
  static constexpr auto fields =
      std::make_tuple(field("x", &B::x), field("y", &B::y), field("size", &B::size), field("face", &B::face));
};
