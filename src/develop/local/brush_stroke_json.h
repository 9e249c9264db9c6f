// JSON form of a brush stroke:
//   {"points":[...],"size":0.03,"feather":50.0,"flow":100.0,"density":100.0,
//    "erase":false,"auto_mask":false,"pressure":[...]}
// "pressure" is left out when empty; every key may be missing (defaults), and
// the array form lists the eight values in this order.
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "develop/local/brush_stroke.h"
#include "json/codec.h"
#include "json/describe.h"

namespace osprane::develop::settings {

// Leaves a list out of the output when it is empty.
struct SkipIfEmpty {
  template <class M>
  constexpr bool operator()(const M& v) const { return v.empty(); }
};

// Pen pressures: a stored document writes a non-finite pressure as the
// pressure it draws with (NaN and +inf as full, -inf as none), not as the
// generic 0, so that storing a stroke never changes how it paints.
struct PressureListCodec {
  using Plain = json::Codec<std::vector<float>>;
  static json::Status read(json::TextReader& r, std::vector<float>& out) { return Plain::read(r, out); }
  template <class Node>
  static json::Status read(const Node& n, std::vector<float>& out) { return Plain::read(n, out); }
  template <class W>
  static void write(W& w, const std::vector<float>& v) {
    if (!w.options().sanitise_non_finite) return Plain::write(w, v);
    w.begin_array();
    for (float p : v) {
      if (std::isnan(p)) p = 1.0f;
      else if (std::isinf(p)) p = p > 0 ? 1.0f : 0.0f;
      json::write(w, p);
    }
    w.end_array();
  }
  static void debug(std::string& out, const std::vector<float>& v) { Plain::debug(out, v); }
};

}  // namespace osprane::develop::settings

template <>
struct osprane::json::Describe<osprane::develop::settings::BrushStroke> {
  using S = osprane::develop::settings::BrushStroke;
  static constexpr std::string_view name = "BrushStroke";
  static constexpr auto fields = std::make_tuple(
      field("points", &S::points), field("size", &S::size), field("feather", &S::feather),
      field("flow", &S::flow), field("density", &S::density), field("erase", &S::erase),
      field("auto_mask", &S::auto_mask),
      field("pressure", &S::pressure)
          .with_codec<osprane::develop::settings::PressureListCodec>()
          .skip_if(osprane::develop::settings::SkipIfEmpty{}));
};
