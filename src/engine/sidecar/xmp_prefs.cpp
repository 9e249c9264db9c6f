#include "engine/sidecar/xmp_prefs.h"

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::sidecar::SidecarNaming> {
  using N = engine::sidecar::SidecarNaming;
  static constexpr std::string_view name = "SidecarNaming";
  static constexpr std::array variants = {variant(N::Stem, "stem", "Stem"), variant(N::Full, "full", "Full")};
};

template <>
struct Describe<engine::sidecar::XmpPrefs> {
  using T = engine::sidecar::XmpPrefs;
  static constexpr std::string_view name = "XmpPrefs";
  static constexpr auto fields = std::make_tuple(field("autoWrite", &T::auto_write), field("naming", &T::naming));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::sidecar::SidecarNaming);
OSPRANE_JSON_DEFINE(osprane::engine::sidecar::XmpPrefs);
