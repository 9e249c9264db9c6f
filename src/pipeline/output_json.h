// JSON form of OutputSpace: the exact, case-sensitive name as a string;
// read also from {"name": null}. The aliases of parse_space are not JSON.
#pragma once

#include <array>
#include <string_view>

#include "json/record.h"
#include "pipeline/output.h"

template <>
struct osprane::json::Describe<osprane::pipeline::output::OutputSpace> {
  using OutputSpace = osprane::pipeline::output::OutputSpace;
  static constexpr std::string_view name = "OutputSpace";
  static constexpr std::array variants = {
      variant(OutputSpace::Srgb, "srgb"),
      variant(OutputSpace::DisplayP3, "displayP3"),
      variant(OutputSpace::AdobeRgb, "adobeRgb"),
      variant(OutputSpace::ProPhoto, "proPhoto"),
      variant(OutputSpace::Rec2020, "rec2020"),
  };
};
