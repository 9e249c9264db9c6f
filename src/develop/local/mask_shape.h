// Where one component of a local-adjustment mask applies: one of thirteen
// kinds, tagged in JSON by "kind". Each kind is a small record of its own;
// the shape owns all its lists, texts and segmentations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "develop/local/brush_stroke.h"
#include "develop/local/seg_mask.h"
#include "geom/point.h"
#include "json/declare.h"

namespace osprane::develop::settings {

// The kinds' own records; reach them as MaskShape::Brush and so on.
namespace mask_kind {

// Painted strokes, in painting order.
struct Brush {
  std::vector<BrushStroke> strokes;
  friend bool operator==(const Brush&, const Brush&) = default;
};
// A straight gradient: full effect at `start`, none at `end`.
struct Linear {
  geom::Point start;
  geom::Point end;
  friend bool operator==(const Linear&, const Linear&) = default;
};
// An elliptical gradient; radii as fractions of the longer side, angle in
// degrees, feather in percent of the radius.
struct Radial {
  geom::Point center;
  double rx = 0.0;
  double ry = 0.0;
  double angle = 0.0;
  double feather = 0.0;
  bool invert = false;
  friend bool operator==(const Radial&, const Radial&) = default;
};
// Pixels close to one of the picked Oklab colours (L, a, b).
struct ColorRange {
  std::vector<std::array<double, 3>> samples;
  double refine = 0.0;  // tolerance, 0..100
  friend bool operator==(const ColorRange&, const ColorRange&) = default;
};
// A band of brightness on the 0..1 log scale (1/12 is one stop).
struct LuminanceRange {
  double lo = 0.0;
  double hi = 0.0;
  double lo_feather = 0.0;
  double hi_feather = 0.0;
  friend bool operator==(const LuminanceRange&, const LuminanceRange&) = default;
};
// A band of depth on the 0..1 depth scale.
struct DepthRange {
  double lo = 0.0;
  double hi = 0.0;
  double feather = 0.0;
  friend bool operator==(const DepthRange&, const DepthRange&) = default;
};
struct Subject {
  friend bool operator==(const Subject&, const Subject&) = default;
};
struct Sky {
  friend bool operator==(const Sky&, const Sky&) = default;
};
struct Background {
  friend bool operator==(const Background&, const Background&) = default;
};
// The thing the user clicked on, with the model's stored answers.
struct Object {
  std::vector<geom::Point> hint;
  std::vector<geom::Point> exclude;
  std::optional<SegMask> seg;
  std::vector<SegMask> detail;  // zoomed-in passes, at most SegMask::kMaxDetail
  double edge = 0.0;            // border softness, percent (-100..100 in use)
  friend bool operator==(const Object&, const Object&) = default;
};
// What the user described in words, with the model's stored answers.
struct Prompt {
  std::string text;
  std::optional<SegMask> seg;
  std::vector<SegMask> detail;
  double edge = 0.0;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
// Parts of a person, chosen among the mattes a photo carries.
struct People {
  std::uint32_t person = 0;
  std::vector<std::string> parts;
  friend bool operator==(const People&, const People&) = default;
};
// A landscape class by name; no class is known, so it selects nothing.
struct Landscape {
  std::string class_name;  // JSON key "class"
  friend bool operator==(const Landscape&, const Landscape&) = default;
};

}  // namespace mask_kind

// Alternatives in the order of the kind table: the index is the kind's
// number and kTags[index] its "kind" tag.
struct MaskShape
    : std::variant<mask_kind::Brush, mask_kind::Linear, mask_kind::Radial, mask_kind::ColorRange,
                   mask_kind::LuminanceRange, mask_kind::DepthRange, mask_kind::Subject, mask_kind::Sky,
                   mask_kind::Background, mask_kind::Object, mask_kind::Prompt, mask_kind::People,
                   mask_kind::Landscape> {
  using variant::variant;

  using Brush = mask_kind::Brush;
  using Linear = mask_kind::Linear;
  using Radial = mask_kind::Radial;
  using ColorRange = mask_kind::ColorRange;
  using LuminanceRange = mask_kind::LuminanceRange;
  using DepthRange = mask_kind::DepthRange;
  using Subject = mask_kind::Subject;
  using Sky = mask_kind::Sky;
  using Background = mask_kind::Background;
  using Object = mask_kind::Object;
  using Prompt = mask_kind::Prompt;
  using People = mask_kind::People;
  using Landscape = mask_kind::Landscape;

  static constexpr std::array<std::string_view, 13> kTags = {
      "brush", "linear", "radial", "colorRange", "luminanceRange", "depthRange", "subject",
      "sky",   "background", "object", "prompt", "people", "landscape"};

  std::string_view tag() const { return kTags[index()]; }
  template <class Kind>
  bool is() const { return std::holds_alternative<Kind>(*this); }
  template <class Kind>
  const Kind* as() const { return std::get_if<Kind>(this); }
  template <class Kind>
  Kind* as() { return std::get_if<Kind>(this); }

  // A deep copy: every list, text, stroke and segmentation is duplicated.
  MaskShape clone() const { return *this; }
  // Kinds first, then members by IEEE comparison (a NaN equals nothing,
  // 0 equals -0); lists by length, then element by element.
  bool eq(const MaskShape& other) const { return *this == other; }
  friend bool operator==(const MaskShape&, const MaskShape&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/local/mask_shape_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::MaskShape);
