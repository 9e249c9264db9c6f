// JSON forms of the embedded lens records. Every member of the warp, stage
// and vignette records must be present; an EmbeddedLens may leave out any
// key (absent parts, three empty stage slots). Fixed arrays must have
// exactly their length at every level. Include this header only where the
// JSON form is needed.
#pragma once

#include <string_view>
#include <tuple>

#include "develop/embedded_lens.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::EmbeddedWarpStage> {
  using T = osprane::develop::settings::EmbeddedWarpStage;
  static constexpr std::string_view name = "EmbeddedWarpStage";
  static constexpr auto fields =
      std::make_tuple(field("planes", &T::planes).required(), field("center", &T::center).required(),
                      field("radius", &T::radius).required(), field("reciprocal", &T::reciprocal).required());
};

template <>
struct osprane::json::Describe<osprane::develop::settings::EmbeddedWarp> {
  using T = osprane::develop::settings::EmbeddedWarp;
  static constexpr std::string_view name = "EmbeddedWarp";
  static constexpr auto fields =
      std::make_tuple(field("planes", &T::planes).required(), field("center", &T::center).required(),
                      field("radius", &T::radius).required());
};

template <>
struct osprane::json::Describe<osprane::develop::settings::EmbeddedVignette> {
  using T = osprane::develop::settings::EmbeddedVignette;
  static constexpr std::string_view name = "EmbeddedVignette";
  static constexpr auto fields = std::make_tuple(field("k", &T::k).required(), field("center", &T::center).required(),
                                                 field("radius", &T::radius).required());
};

template <>
struct osprane::json::Describe<osprane::develop::settings::EmbeddedLens> {
  using T = osprane::develop::settings::EmbeddedLens;
  static constexpr std::string_view name = "EmbeddedLens";
  static constexpr auto fields =
      std::make_tuple(field("warp", &T::warp), field("vignette", &T::vignette), field("stages", &T::stages));
};
