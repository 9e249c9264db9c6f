// JSON form of Hdr. The record writes all its keys; leaving out a default
// HDR section is the develop settings' decision (Hdr::is_default).
#pragma once

#include <string_view>

#include "develop/sections/hdr.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Hdr> {
  using Hdr = osprane::develop::settings::Hdr;
  static constexpr std::string_view name = "Hdr";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &Hdr::enabled),
      field("max_ev", &Hdr::max_ev),
      field("sdr_brightness", &Hdr::sdr_brightness),
      field("sdr_contrast", &Hdr::sdr_contrast),
      field("sdr_highlights", &Hdr::sdr_highlights),
      field("sdr_shadows", &Hdr::sdr_shadows),
      field("sdr_whites", &Hdr::sdr_whites),
      field("sdr_clarity", &Hdr::sdr_clarity));
};
