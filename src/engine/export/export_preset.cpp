#include "engine/export/export_preset.h"

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::exporting::ExportPreset> {
  using T = engine::exporting::ExportPreset;
  static constexpr std::string_view name = "ExportPreset";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name).required(), field("params", &T::params).required());
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::exporting::ExportPreset);
