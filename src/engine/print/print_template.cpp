#include "engine/print/print_template.h"

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::print::PrintTemplate> {
  using T = engine::print::PrintTemplate;
  static constexpr std::string_view name = "PrintTemplate";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name).required(), field("settings", &T::settings).required());
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::print::PrintTemplate);
