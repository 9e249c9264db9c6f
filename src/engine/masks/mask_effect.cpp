#include "engine/masks/mask_effect.h"

#include "json/record.h"

namespace osprane::engine::masks {
namespace {
struct GroupEmpty {
  bool operator()(const std::string& v) const { return v.empty(); }
};
struct FieldsEmpty {
  bool operator()(const std::vector<std::string>& v) const { return v.empty(); }
};
struct ExtraEmpty {
  bool operator()(const std::map<std::string, json::Value>& v) const { return v.empty(); }
};
}  // namespace
}  // namespace osprane::engine::masks

namespace osprane::json {

template <>
struct Describe<engine::masks::BrushSettings> {
  using T = engine::masks::BrushSettings;
  static constexpr std::string_view name = "BrushSettings";
  static constexpr auto fields =
      std::make_tuple(field("size", &T::size), field("feather", &T::feather), field("flow", &T::flow),
                      field("density", &T::density), field("auto_mask", &T::auto_mask));
};

// Left out when at rest: an empty group, field list or extra object, false
// switches and absent brush settings.
template <>
struct Describe<engine::masks::MaskEffect> {
  using T = engine::masks::MaskEffect;
  static constexpr std::string_view name = "MaskEffect";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("adjust", &T::adjust),
      field("group", &T::group).skip_if(engine::masks::GroupEmpty{}),
      field("favorite", &T::favorite).skip_if_equal(false),
      field("fields", &T::fields).skip_if(engine::masks::FieldsEmpty{}),
      field("with_amount", &T::with_amount).skip_if_equal(false), field("brush", &T::brush).skip_if_none(),
      field("extra", &T::extra).skip_if(engine::masks::ExtraEmpty{}));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::masks::BrushSettings);
OSPRANE_JSON_DEFINE(osprane::engine::masks::MaskEffect);
