// JSON forms of Region, RegionKind and FocusPoint for every reader path and
// writer target of the JSON layer:
//   Region      {"rect":{...},"kind":"Face","name":null,"description":null},
//               or the array [rect, kind, name, description] (all four)
//   RegionKind  "Face" | "Pet" | "Focus" | "BarCode" | {"Other":"text"}
//   FocusPoint  {"rect":{...},"mode":"AF-C"} (absent words left out), or
//               the array [rect, mode?, area?, tracking?]
// Stored documents should be written with WriteOptions::sanitise_non_finite
// so that a NaN coordinate does not make the whole record unreadable.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "geom/geom_json.h"
#include "json/record.h"
#include "json/tagged.h"
#include "meta/region.h"

namespace osprane::json {

// The Other kind's payload is the bare text.
template <>
struct Codec<meta::region_kind::Other> {
  static Status read(TextReader& r, meta::region_kind::Other& out) { return json::read(r, out.text); }
  template <class Node>
  static Status read(const Node& n, meta::region_kind::Other& out) {
    return json::read(n, out.text);
  }
  template <class W>
  static void write(W& w, const meta::region_kind::Other& v) {
    w.string(v.text);
  }
  static void debug(std::string& out, const meta::region_kind::Other& v) { json::debug(out, v.text); }
};

template <>
struct Describe<meta::RegionKind> {
  static constexpr std::string_view name = "RegionKind";
  static constexpr auto alternatives = std::make_tuple(
      alternative<meta::region_kind::Face>("Face"), alternative<meta::region_kind::Pet>("Pet"),
      alternative<meta::region_kind::Focus>("Focus"), alternative<meta::region_kind::BarCode>("BarCode"),
      alternative<meta::region_kind::Other>("Other"));
};

template <>
struct Describe<meta::Region> {
  static constexpr std::string_view name = "Region";
  static constexpr auto fields = std::make_tuple(field("rect", &meta::Region::rect).required(),
                                                 field("kind", &meta::Region::kind).required(),
                                                 field("name", &meta::Region::name),
                                                 field("description", &meta::Region::description));
};

template <>
struct Describe<meta::FocusPoint> {
  static constexpr std::string_view name = "FocusPoint";
  static constexpr auto fields = std::make_tuple(field("rect", &meta::FocusPoint::rect).required(),
                                                 field("mode", &meta::FocusPoint::mode).skip_if_none(),
                                                 field("area", &meta::FocusPoint::area).skip_if_none(),
                                                 field("tracking", &meta::FocusPoint::tracking).skip_if_none());
};

namespace internal {
// The array form of a region, which must carry all four values.
struct RegionArrayForm {
  geom::Rect rect;
  meta::RegionKind kind;
  std::optional<std::string> name;
  std::optional<std::string> description;
};
}  // namespace internal

template <>
struct Describe<internal::RegionArrayForm> {
  static constexpr std::string_view name = "Region";
  static constexpr auto fields = std::make_tuple(field("rect", &internal::RegionArrayForm::rect).required(),
                                                 field("kind", &internal::RegionArrayForm::kind).required(),
                                                 field("name", &internal::RegionArrayForm::name).required(),
                                                 field("description", &internal::RegionArrayForm::description).required());
};

// The object form reads with the declared fields (name and description may
// be missing); the array form needs all four values.
template <>
struct Codec<meta::Region> {
  static Status read(TextReader& r, meta::Region& out) {
    if (r.peek() == '[') {
      internal::RegionArrayForm a;
      if (Status s = read_record(r, a, "struct Region"); !s) return s;
      out = from_array(std::move(a));
      return {};
    }
    return read_record(r, out, "struct Region");
  }
  template <class Node>
  static Status read(const Node& n, meta::Region& out) {
    if (n.if_array() != nullptr) {
      internal::RegionArrayForm a;
      if (Status s = read_record(n, a, "struct Region"); !s) return s;
      out = from_array(std::move(a));
      return {};
    }
    return read_record(n, out, "struct Region");
  }
  template <class W>
  static void write(W& w, const meta::Region& v) {
    w.begin_object();
    write_record_fields(w, v);
    w.end_object();
  }
  static void debug(std::string& out, const meta::Region& v) { debug_record(out, v, "Region"); }

 private:
  static meta::Region from_array(internal::RegionArrayForm a) {
    return meta::Region{a.rect, std::move(a.kind), std::move(a.name), std::move(a.description)};
  }
};

}  // namespace osprane::json
