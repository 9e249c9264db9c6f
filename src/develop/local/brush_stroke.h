// One painted stroke of a brush mask shape: the path of the brush's centre,
// its size and softness, how strongly it paints or erases, whether it
// follows the photo's content, and the pen pressure along the path.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "geom/point.h"
#include "json/declare.h"

namespace osprane::develop::settings {

struct Mask;

struct BrushStroke {
  // Positions as fractions of the photo's width (x) and height (y), in
  // drawing order.
  std::vector<geom::Point> points;
  // Radius as a fraction of the photo's longer side.
  double size = 0.03;
  // Soft edge, percent of the radius measured inward (0 hard .. 100 soft).
  double feather = 50.0;
  // What each dab adds, percent; scaled by the pressure when drawn.
  double flow = 100.0;
  // The most coverage the stroke builds up, percent.
  double density = 100.0;
  // Removes coverage painted by the strokes before it instead of painting.
  bool erase = false;
  // Weights each dab by how close a pixel's colour is to the colour under
  // the dab's centre, so drawing it needs the pixels around the stroke.
  bool auto_mask = false;
  // Pen pressure per point, matched to `points` by position; empty means
  // no pressure was recorded (full pressure everywhere). The two lengths
  // are independent.
  std::vector<float> pressure;

  // The pressure at a point, 0..1: 1 when none was recorded; past the end of
  // the list the last recorded value; a NaN counts as 1.
  float pressure_at(std::size_t index) const;

  // The strokes with auto_mask set in the brush components of the visible
  // masks, by mask, then component, then stroke. The pointers borrow from
  // `masks` and stay valid while the masks are unchanged.
  static std::vector<const BrushStroke*> collect(std::span<const Mask> masks);

  friend bool operator==(const BrushStroke&, const BrushStroke&) = default;
};

// Moves the strokes of `from`, in order, onto the end of `to`; `from` is
// left empty.
void append_strokes(std::vector<BrushStroke>& to, std::vector<BrushStroke>&& from);

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/local/brush_stroke_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::BrushStroke);
