// JSON form of Profile and Treatment. Include only where the JSON form is
// needed; profile.h stays free of the JSON machinery.
#pragma once

#include <string_view>

#include "develop/sections/profile.h"
#include "json/describe.h"

// {"id":"qv.color","amount":100.0} plus "camera_local_tone":true only when set.
template <>
struct osprane::json::Describe<osprane::develop::settings::Profile> {
  using Profile = osprane::develop::settings::Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields = std::make_tuple(
      field("id", &Profile::id),
      field("amount", &Profile::amount),
      field("camera_local_tone", &Profile::camera_local_tone).skip_if_equal(false));
};

template <>
struct osprane::json::Describe<osprane::develop::settings::Treatment> {
  using Treatment = osprane::develop::settings::Treatment;
  static constexpr std::string_view name = "Treatment";
  static constexpr std::array variants = {
      variant(Treatment::Color, "color"),
      variant(Treatment::Bw, "bw"),
  };
};
