#include "engine/import/warning.h"

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::import::ImportWarningCode> {
  using E = engine::import::ImportWarningCode;
  static constexpr std::string_view name = "ImportWarningCode";
  static constexpr std::array variants = {variant(E::CameraProfile, "cameraProfile", "CameraProfile"),
                                          variant(E::UprightGeometry, "uprightGeometry", "UprightGeometry"),
                                          variant(E::UnmappedXmp, "unmappedXmp", "UnmappedXmp")};
};

template <>
struct Describe<engine::import::ImportUprightMode> {
  using E = engine::import::ImportUprightMode;
  static constexpr std::string_view name = "ImportUprightMode";
  static constexpr std::array variants = {
      variant(E::Off, "off", "Off"),          variant(E::Auto, "auto", "Auto"),
      variant(E::Level, "level", "Level"),    variant(E::Vertical, "vertical", "Vertical"),
      variant(E::Full, "full", "Full"),       variant(E::Guided, "guided", "Guided"),
      variant(E::Unknown, "unknown", "Unknown")};
};

template <>
struct Describe<engine::import::ImportWarning> {
  using T = engine::import::ImportWarning;
  static constexpr std::string_view name = "ImportWarning";
  static constexpr auto fields =
      std::make_tuple(field("path", &T::path), field("code", &T::code), field("profile", &T::profile).skip_if_none(),
                      field("mode", &T::mode).skip_if_none(), field("fields", &T::fields).skip_if_default());
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::import::ImportWarningCode);
OSPRANE_JSON_DEFINE(osprane::engine::import::ImportUprightMode);
OSPRANE_JSON_DEFINE(osprane::engine::import::ImportWarning);
