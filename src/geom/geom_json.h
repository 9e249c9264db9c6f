// JSON forms and debug texts of the geometry types, for every reader path
// (text, value tree, buffered content) and writer target (text, streams,
// value trees, hashing sinks such as base::Fnv):
//   Point         {"x":1.0,"y":2.0}, or the array [x, y]
//   Rect          {"x0":..,"y0":..,"x1":..,"y1":..}, or [x0, y0, x1, y1]
//   Orientation   "Rotate90", or {"Rotate90":null}; case matters
//   Homography    [h0, ..., h8], exactly nine numbers
//   CropGeometry  {"rect":{...},"angle":2.5}, or [rect, angle]
// Every member of these records must be present, and every number must be a
// JSON number: a NaN or infinity is written as null, which reading refuses.
// Include this header only where the JSON form is needed; the plain type
// headers stay free of the JSON machinery.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "geom/crop_geometry.h"
#include "geom/homography.h"
#include "geom/orientation.h"
#include "geom/point.h"
#include "geom/rect.h"
#include "json/record.h"

template <>
struct osprane::json::Describe<osprane::geom::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::make_tuple(field("x", &osprane::geom::Point::x).required(),
                                                 field("y", &osprane::geom::Point::y).required());
};

template <>
struct osprane::json::Describe<osprane::geom::Rect> {
  static constexpr std::string_view name = "Rect";
  static constexpr auto fields = std::make_tuple(field("x0", &osprane::geom::Rect::x0).required(),
                                                 field("y0", &osprane::geom::Rect::y0).required(),
                                                 field("x1", &osprane::geom::Rect::x1).required(),
                                                 field("y1", &osprane::geom::Rect::y1).required());
};

template <>
struct osprane::json::Describe<osprane::geom::CropGeometry> {
  static constexpr std::string_view name = "CropGeometry";
  static constexpr auto fields =
      std::make_tuple(field("rect", &osprane::geom::CropGeometry::rect).required(),
                      field("angle", &osprane::geom::CropGeometry::angle).required());
};

namespace osprane::json {

// Written as the name as declared. Read from that name, or from an object
// whose single member is the name with the value null, on every path alike.
template <>
struct Codec<geom::Orientation> {
  static Status read(TextReader& r, geom::Orientation& out) {
    const auto next = r.peek();
    if (next == '"') {
      auto name = r.read_string("variant identifier");
      if (!name) return std::unexpected(std::move(name.error()));
      auto o = named(*name);
      if (!o) return std::unexpected(r.error_here(std::move(o.error())));
      out = *o;
      return {};
    }
    if (next == '{') {
      if (Status s = r.begin_object(); !s) return s;
      auto name = r.read_string("variant identifier");
      if (!name) return std::unexpected(std::move(name.error()));
      auto o = named(*name);
      if (!o) return std::unexpected(r.error_here(std::move(o.error())));
      if (Status s = r.read_colon(); !s) return s;
      if (Status s = r.read_null("unit"); !s) return s;
      if (Status s = r.end_variant_object(); !s) return s;
      out = *o;
      return {};
    }
    return std::unexpected(r.expected_value_here());
  }

  template <class Node>
  static Status read(const Node& n, geom::Orientation& out) {
    if (const std::string* s = n.if_string()) {
      auto o = named(*s);
      if (!o) return std::unexpected(std::move(o.error()));
      out = *o;
      return {};
    }
    if (const auto* object = n.if_object()) {
      if (object->size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
      const auto& [key, value] = *object->begin();
      auto o = named(key);
      if (!o) return std::unexpected(std::move(o.error()));
      if (!value.is_null()) return std::unexpected(invalid_type(describe(value), "unit"));
      out = *o;
      return {};
    }
    return std::unexpected(invalid_type(describe(n), "string or map"));
  }

  template <class W>
  static void write(W& w, geom::Orientation o) {
    w.string(geom::orientation_name(o));
  }
  static void debug(std::string& out, geom::Orientation o) { out += geom::orientation_name(o); }

 private:
  static Result<geom::Orientation> named(std::string_view name) {
    if (auto o = geom::orientation_from_name(name)) return *o;
    std::array<std::string_view, 8> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = geom::orientation_name(geom::kAllOrientations[i]);
    return std::unexpected(unknown_variant(name, names.data(), names.size()));
  }
};

// The nine numbers in row-major order, exactly nine.
template <>
struct Codec<geom::Homography> {
  using Matrix = std::array<double, 9>;
  static Status read(TextReader& r, geom::Homography& out) { return json::read(r, out.m); }
  template <class Node>
  static Status read(const Node& n, geom::Homography& out) {
    return json::read(n, out.m);
  }
  template <class W>
  static void write(W& w, const geom::Homography& h) {
    json::write(w, h.m);
  }
  static void debug(std::string& out, const geom::Homography& h) {
    out += "Homography(";
    json::debug(out, h.m);
    out += ')';
  }
};

}  // namespace osprane::json
