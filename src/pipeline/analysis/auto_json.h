// JSON form of the automatic tone reply.
#pragma once

#include <string_view>

#include "json/record.h"
#include "pipeline/analysis/auto.h"

template <>
struct osprane::json::Describe<osprane::pipeline::automatic::AutoTone> {
  using A = osprane::pipeline::automatic::AutoTone;
  static constexpr std::string_view name = "AutoTone";
  static constexpr auto fields = std::make_tuple(
      field("exposure", &A::exposure), field("contrast", &A::contrast), field("highlights", &A::highlights),
      field("shadows", &A::shadows), field("whites", &A::whites), field("blacks", &A::blacks),
      field("vibrance", &A::vibrance), field("saturation", &A::saturation));
};
