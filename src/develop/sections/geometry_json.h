// JSON form of Geometry and Upright.
#pragma once

#include <string_view>

#include "develop/sections/geometry.h"
#include "geom/geom_json.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::Upright> {
  using Upright = osprane::develop::settings::Upright;
  static constexpr std::string_view name = "Upright";
  static constexpr std::array variants = {
      variant(Upright::Off, "off"),       variant(Upright::Auto, "auto"),
      variant(Upright::Guided, "guided"), variant(Upright::Level, "level"),
      variant(Upright::Vertical, "vertical"), variant(Upright::Full, "full"),
  };
};

// Every key is always written; "upright_transform" is null when absent.
template <>
struct osprane::json::Describe<osprane::develop::settings::Geometry> {
  using Geometry = osprane::develop::settings::Geometry;
  static constexpr std::string_view name = "Geometry";
  static constexpr auto fields = std::make_tuple(
      field("upright", &Geometry::upright),
      field("guides", &Geometry::guides),
      field("upright_transform", &Geometry::upright_transform),
      field("vertical", &Geometry::vertical),
      field("horizontal", &Geometry::horizontal),
      field("rotate", &Geometry::rotate),
      field("aspect", &Geometry::aspect),
      field("scale", &Geometry::scale),
      field("offset_x", &Geometry::offset_x),
      field("offset_y", &Geometry::offset_y),
      field("constrain_crop", &Geometry::constrain_crop));
};
