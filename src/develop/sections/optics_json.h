// JSON form of Optics.
#pragma once

#include <string_view>

#include "develop/sections/optics.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Optics> {
  using Optics = osprane::develop::settings::Optics;
  static constexpr std::string_view name = "Optics";
  static constexpr auto fields = std::make_tuple(
      field("remove_ca", &Optics::remove_ca),
      field("lens_profile", &Optics::lens_profile),
      field("profile_distortion", &Optics::profile_distortion),
      field("profile_vignetting", &Optics::profile_vignetting),
      field("defringe_purple_amount", &Optics::defringe_purple_amount),
      field("defringe_purple_hue_lo", &Optics::defringe_purple_hue_lo),
      field("defringe_purple_hue_hi", &Optics::defringe_purple_hue_hi),
      field("defringe_green_amount", &Optics::defringe_green_amount),
      field("defringe_green_hue_lo", &Optics::defringe_green_hue_lo),
      field("defringe_green_hue_hi", &Optics::defringe_green_hue_hi),
      field("distortion", &Optics::distortion),
      field("vignetting", &Optics::vignetting),
      field("vignetting_midpoint", &Optics::vignetting_midpoint),
      field("ca_red", &Optics::ca_red),
      field("ca_blue", &Optics::ca_blue));
};
