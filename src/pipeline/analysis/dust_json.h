// JSON form of a found dust spot in the mask commands' replies.
#pragma once

#include <string_view>

#include "json/record.h"
#include "pipeline/analysis/dust.h"

template <>
struct osprane::json::Describe<osprane::pipeline::dust::DustSpot> {
  using D = osprane::pipeline::dust::DustSpot;
  static constexpr std::string_view name = "DustSpot";
  static constexpr auto fields = std::make_tuple(field("x", &D::x), field("y", &D::y), field("size", &D::size));
};
