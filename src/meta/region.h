// Marked places in a photo: named regions (faces, pets, bar codes, ...) and
// the area the camera focused on. Plain owned values; their JSON forms are
// in meta/region_json.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geom/rect.h"

namespace osprane::meta {

namespace region_kind {
struct Face {
  friend bool operator==(const Face&, const Face&) = default;
};
struct Pet {
  friend bool operator==(const Pet&, const Pet&) = default;
};
struct Focus {
  friend bool operator==(const Focus&, const Focus&) = default;
};
struct BarCode {
  friend bool operator==(const BarCode&, const BarCode&) = default;
};
// Any other kind, with the type text found in the file.
struct Other {
  std::string text;
  friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace region_kind

// What a region shows; the alternatives in declaration order.
struct RegionKind : std::variant<region_kind::Face, region_kind::Pet, region_kind::Focus, region_kind::BarCode,
                                 region_kind::Other> {
  using variant::variant;

  static RegionKind face() { return region_kind::Face{}; }
  static RegionKind pet() { return region_kind::Pet{}; }
  static RegionKind focus() { return region_kind::Focus{}; }
  static RegionKind bar_code() { return region_kind::BarCode{}; }
  static RegionKind other(std::string text) { return region_kind::Other{std::move(text)}; }

  // The text of an Other kind; nothing for the named kinds.
  const std::string* other_text() const {
    const auto* o = std::get_if<region_kind::Other>(this);
    return o ? &o->text : nullptr;
  }
};

// One marked area, normalised to the photo (top-left corner first).
struct Region {
  geom::Rect rect;
  RegionKind kind = RegionKind::face();
  std::optional<std::string> name;
  std::optional<std::string> description;

  // Field by field; a NaN coordinate never compares equal.
  friend bool operator==(const Region&, const Region&) = default;
};

// The camera's focus area in the displayed (oriented) photo with up to
// three words describing how it focused.
struct FocusPoint {
  geom::Rect rect;
  std::optional<std::string> mode;
  std::optional<std::string> area;
  std::optional<std::string> tracking;

  friend bool operator==(const FocusPoint&, const FocusPoint&) = default;

  // mode, area and tracking in that order, each when present and not empty.
  std::vector<std::string> words() const;

  // The point with its rectangle ordered and clamped to the photo; nothing
  // when a coordinate is not finite or the area is empty on either axis.
  static std::optional<FocusPoint> sanitized(FocusPoint point);
};

}  // namespace osprane::meta
