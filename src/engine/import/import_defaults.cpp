#include "engine/import/import_defaults.h"

#include "base/text.h"
#include "json/record.h"

namespace osprane::engine::import {

std::optional<std::string_view> ImportDefaults::preset_for(bool raw, std::string_view camera) const {
  auto as_view = [](const std::optional<std::string>& id) -> std::optional<std::string_view> {
    if (!id) return std::nullopt;
    return std::string_view(*id);
  };
  if (!raw) return as_view(other_preset);
  if (!per_camera || camera.empty() || cameras.empty()) return as_view(raw_preset);
  for (const auto& entry : cameras) {
    if (base::equals_ignoring_ascii_case(entry.camera, camera)) {
      return as_view(entry.preset);
    }
  }
  return as_view(raw_preset);
}

}  // namespace osprane::engine::import

namespace osprane::json {

template <>
struct Describe<engine::import::CameraDefault> {
  using T = engine::import::CameraDefault;
  static constexpr std::string_view name = "CameraDefault";
  static constexpr auto fields = std::make_tuple(field("camera", &T::camera), field("preset", &T::preset));
};

template <>
struct Describe<engine::import::ImportDefaults> {
  using T = engine::import::ImportDefaults;
  static constexpr std::string_view name = "ImportDefaults";
  static constexpr auto fields = std::make_tuple(
      field("rawPreset", &T::raw_preset), field("perCamera", &T::per_camera), field("cameras", &T::cameras),
      field("otherPreset", &T::other_preset), field("copyright", &T::copyright), field("creator", &T::creator),
      field("metadataPreset", &T::metadata_preset), field("autoFolder", &T::auto_folder),
      field("autoCopy", &T::auto_copy), field("autoAlbum", &T::auto_album), field("showOnCard", &T::show_on_card));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::import::CameraDefault);
OSPRANE_JSON_DEFINE(osprane::engine::import::ImportDefaults);
