// JSON form of a control's section, for the commands that take one.
//   Section  "light", "bwMix", ..., or {"light":null}; case matters
#pragma once

#include <string_view>

#include "develop/controls.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::controls::Section> {
  using S = osprane::develop::controls::Section;
  static constexpr std::string_view name = "Section";
#define OSPRANE_SECTION_VARIANT(section, name) variant(S::section, name),
  static constexpr std::array variants = {OSPRANE_DEVELOP_SECTIONS(OSPRANE_SECTION_VARIANT)};
#undef OSPRANE_SECTION_VARIANT
};
