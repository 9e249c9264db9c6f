#include "engine/browse/filter_preset.h"

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::browse::FilterPreset> {
  using T = engine::browse::FilterPreset;
  static constexpr std::string_view name = "FilterPreset";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name).required(), field("filter", &T::filter).required());
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::browse::FilterPreset);
