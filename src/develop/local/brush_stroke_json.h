// JSON form of a brush stroke:
//   {"points":[...],"size":0.03,"feather":50.0,"flow":100.0,"density":100.0,
//    "erase":false,"auto_mask":false,"pressure":[...]}
// "pressure" is left out when empty; every key may be missing (defaults), and
// the array form lists the eight values in this order.
#pragma once

#include <string_view>

#include "develop/local/brush_stroke.h"
#include "geom/geom_json.h"
#include "json/record.h"

namespace osprane::develop {

// Leaves a list out of the output when it is empty.
struct SkipIfEmpty {
  template <class M>
  constexpr bool operator()(const M& v) const { return v.empty(); }
};

}  // namespace osprane::develop

template <>
struct osprane::json::Describe<osprane::develop::BrushStroke> {
  using S = osprane::develop::BrushStroke;
  static constexpr std::string_view name = "BrushStroke";
  static constexpr auto fields = std::make_tuple(
      field("points", &S::points), field("size", &S::size), field("feather", &S::feather),
      field("flow", &S::flow), field("density", &S::density), field("erase", &S::erase),
      field("auto_mask", &S::auto_mask),
      field("pressure", &S::pressure).skip_if(osprane::develop::SkipIfEmpty{}));
};
