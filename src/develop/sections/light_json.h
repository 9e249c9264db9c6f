// JSON form of Light.
#pragma once

#include <string_view>

#include "develop/sections/light.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Light> {
  using Light = osprane::develop::settings::Light;
  static constexpr std::string_view name = "Light";
  static constexpr auto fields = std::make_tuple(
      field("exposure", &Light::exposure),
      field("contrast", &Light::contrast),
      field("highlights", &Light::highlights),
      field("shadows", &Light::shadows),
      field("whites", &Light::whites),
      field("blacks", &Light::blacks));
};
