#include "engine/metadata/metadata_preset.h"

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::metadata::MetadataPreset> {
  using T = engine::metadata::MetadataPreset;
  static constexpr std::string_view name = "MetadataPreset";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name).required(), field("fields", &T::fields).required());
};

template <>
struct Describe<engine::metadata::LabelSet> {
  using T = engine::metadata::LabelSet;
  static constexpr std::string_view name = "LabelSet";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name).required(), field("names", &T::names).required());
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::metadata::MetadataPreset);
OSPRANE_JSON_DEFINE(osprane::engine::metadata::LabelSet);
