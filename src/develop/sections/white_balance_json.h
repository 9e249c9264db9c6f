// JSON form of WhiteBalance, WbMode and WbScale.
#pragma once

#include <string_view>

#include "develop/sections/white_balance.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::WbMode> {
  using WbMode = osprane::develop::settings::WbMode;
  static constexpr std::string_view name = "WbMode";
  static constexpr std::array variants = {
      variant(WbMode::AsShot, "asShot"),     variant(WbMode::Auto, "auto"),
      variant(WbMode::Daylight, "daylight"), variant(WbMode::Cloudy, "cloudy"),
      variant(WbMode::Shade, "shade"),       variant(WbMode::Tungsten, "tungsten"),
      variant(WbMode::Fluorescent, "fluorescent"), variant(WbMode::Flash, "flash"),
      variant(WbMode::Custom, "custom"),
  };
};

template <>
struct osprane::json::Describe<osprane::develop::settings::WbScale> {
  using WbScale = osprane::develop::settings::WbScale;
  static constexpr std::string_view name = "WbScale";
  static constexpr std::array variants = {
      variant(WbScale::Legacy, "legacy"),
      variant(WbScale::Kelvin, "kelvin"),
  };
};

// "scale" is written only for the kelvin scale: settings stored before the
// scale existed must keep their bytes (and hashes).
template <>
struct osprane::json::Describe<osprane::develop::settings::WhiteBalance> {
  using WhiteBalance = osprane::develop::settings::WhiteBalance;
  using WbScale = osprane::develop::settings::WbScale;
  static constexpr std::string_view name = "WhiteBalance";
  static constexpr auto fields = std::make_tuple(
      field("mode", &WhiteBalance::mode),
      field("temp", &WhiteBalance::temp),
      field("tint", &WhiteBalance::tint),
      field("scale", &WhiteBalance::scale).skip_if_equal(WbScale::Legacy));
};
