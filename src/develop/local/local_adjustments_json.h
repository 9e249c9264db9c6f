// JSON form of the local adjustments: all twenty keys, always, in this
// order; a missing key takes the neutral value (0, "amount" 100).
#pragma once

#include <string_view>

#include "develop/local/local_adjustments.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::LocalAdjustments> {
  using A = osprane::develop::settings::LocalAdjustments;
  static constexpr std::string_view name = "LocalAdjustments";
  static constexpr auto fields = std::make_tuple(
      field("temp", &A::temp), field("tint", &A::tint), field("exposure", &A::exposure),
      field("contrast", &A::contrast), field("highlights", &A::highlights), field("shadows", &A::shadows),
      field("whites", &A::whites), field("blacks", &A::blacks), field("texture", &A::texture),
      field("clarity", &A::clarity), field("dehaze", &A::dehaze), field("hue", &A::hue),
      field("saturation", &A::saturation), field("sharpness", &A::sharpness), field("noise", &A::noise),
      field("moire", &A::moire), field("defringe", &A::defringe), field("color_hue", &A::color_hue),
      field("color_sat", &A::color_sat), field("amount", &A::amount));
};
