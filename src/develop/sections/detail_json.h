// JSON form of Detail.
#pragma once

#include <string_view>

#include "develop/sections/detail.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Detail> {
  using Detail = osprane::develop::settings::Detail;
  static constexpr std::string_view name = "Detail";
  static constexpr auto fields = std::make_tuple(
      field("sharpen_amount", &Detail::sharpen_amount),
      field("sharpen_radius", &Detail::sharpen_radius),
      field("sharpen_detail", &Detail::sharpen_detail),
      field("sharpen_masking", &Detail::sharpen_masking),
      field("nr_luminance", &Detail::nr_luminance),
      field("nr_detail", &Detail::nr_detail),
      field("nr_contrast", &Detail::nr_contrast),
      field("nr_color", &Detail::nr_color),
      field("nr_color_detail", &Detail::nr_color_detail),
      field("nr_color_smoothness", &Detail::nr_color_smoothness));
};
