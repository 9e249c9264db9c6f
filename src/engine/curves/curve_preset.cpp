#include "engine/curves/curve_preset.h"

#include "json/record.h"

namespace osprane::json {

// "builtin" is written only when true.
template <>
struct Describe<engine::curves::CurvePreset> {
  using T = engine::curves::CurvePreset;
  static constexpr std::string_view name = "CurvePreset";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("master", &T::master), field("red", &T::red), field("green", &T::green),
      field("blue", &T::blue), field("builtin", &T::builtin).skip_if_equal(false));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::curves::CurvePreset);
