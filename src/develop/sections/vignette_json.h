// JSON form of Vignette and VignetteStyle.
#pragma once

#include <string_view>

#include "develop/sections/vignette.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::VignetteStyle> {
  using VignetteStyle = osprane::develop::settings::VignetteStyle;
  static constexpr std::string_view name = "VignetteStyle";
  static constexpr std::array variants = {
      variant(VignetteStyle::HighlightPriority, "highlightPriority"),
      variant(VignetteStyle::ColorPriority, "colorPriority"),
      variant(VignetteStyle::PaintOverlay, "paintOverlay"),
  };
};

template <>
struct osprane::json::Describe<osprane::develop::settings::Vignette> {
  using Vignette = osprane::develop::settings::Vignette;
  static constexpr std::string_view name = "Vignette";
  static constexpr auto fields = std::make_tuple(
      field("amount", &Vignette::amount),
      field("midpoint", &Vignette::midpoint),
      field("roundness", &Vignette::roundness),
      field("feather", &Vignette::feather),
      field("highlights", &Vignette::highlights),
      field("style", &Vignette::style));
};
