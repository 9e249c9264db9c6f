#include "engine/profiles/lut_profile.h"

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::profiles::LutProfile> {
  using T = engine::profiles::LutProfile;
  static constexpr std::string_view name = "LutProfile";
  static constexpr auto fields = std::make_tuple(field("id", &T::id).required(), field("name", &T::name).required(),
                                                 field("group", &T::group).required(),
                                                 field("file", &T::file).required());
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::profiles::LutProfile);
