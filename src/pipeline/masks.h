// Local-adjustment masks: every shape kind rasterised into an alpha plane of
// the render's output window (0 untouched, 1 fully adjusted), the brush
// dabs shared with the GPU brush and the live brush preview, the edge-aware
// cross filter, and the evaluation of whole masks (components combined,
// edges refined, inverted and scaled by the amount).
//
// Positions are normalised source coordinates (0..1 across the oriented
// source); an output pixel is evaluated at its centre through the frame.
// Nothing here fails: data that cannot be used gives zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "develop/local/local_adjustments.h"
#include "geom/point.h"
#include "pipeline/mattes.h"
#include "raster/image.h"

namespace osprane::develop::settings {
struct BrushStroke;
struct Mask;
}  // namespace osprane::develop::settings

namespace osprane::pipeline::masks {

using Plane = raster::Image<float>;

// What a rasterisation reads besides the shape: the output window's size
// and frame, its linear working RGB before exposure and the log luminance
// of that (both w × h), the photo's exposure in stops, and the source's
// camera mattes when it has any.
struct MaskInputs {
  const geometry::Frame& frame;
  std::size_t w = 0;
  std::size_t h = 0;
  const raster::Image<raster::Rgb>& rgb;
  float exposure = 0.0f;
  const Plane& log_l;
  const Mattes* mattes = nullptr;
};

// Most dabs one segment of a stroke lays down.
inline constexpr std::size_t kMaxSegmentDabs = 1'000'000;
// Most dabs one stroke lays down; the points after the one that would pass
// it are dropped, so a stroke from a damaged or hostile record cannot make a
// render allocate without bound. The read-window planning uses the same
// limit.
inline constexpr std::size_t kMaxStrokeDabs = 200'000;
// Stroke points are clamped into the unit square grown by this much on
// every side (normalised units); farther points paint nothing anyway.
inline constexpr double kStrokeMargin = 1.0;

// One dab ready to paint: centre, radius, fully opaque radius and flow.
struct Dab {
  geom::Point centre;
  double radius = 0.0;
  double hard = 0.0;
  float flow = 0.0f;
};

// The dabs of one stroke in output pixels.
struct BrushDabs {
  std::vector<geom::Point> centres;
  std::vector<float> pressures;  // one per dab, or empty without a pressure list
  double radius = 0.5;           // output pixels
  double hard = 0.0;             // fully opaque inside this radius
  float flow = 0.0f;             // 0..1
  float density = 0.0f;          // 0..1, the most the stroke reaches
  std::uint8_t erase = 0;
  std::uint8_t auto_mask = 0;

  // Dab j with its pressure applied: radius max((0.9 p + 0.1) R, 0.5),
  // hard radius scaled alike, flow p times the stroke's (no pressure or a
  // NaN one leaves the stroke's values).
  Dab dab(std::size_t j) const;
};

BrushDabs brush_dabs(const develop::settings::BrushStroke& stroke, const geometry::Frame& frame, std::size_t w,
                     std::size_t h);

// Appends the dabs from `last` (absent for a stroke's first point) to `p`,
// a quarter radius apart (at least half a pixel, at most kMaxSegmentDabs),
// and returns whether `p` was accepted: non-finite points and points within
// 1e-6 of the last are refused.
bool push_dabs(std::vector<geom::Point>& dabs, const std::optional<geom::Point>& last, geom::Point p, double radius);

// Appends n pressures stepping linearly from a (excluded) to b (included).
void push_pressures(std::vector<float>& pressures, std::size_t n, float a, float b);

// The colour-range tolerance for a refine percentage: 0.015 + 0.06 ·
// clamp(refine / 100, 0, 1).
float color_range_tolerance(double refine);

// The input smoothed along the guide's edges (a guided filter whose guide is
// another plane), clamped to 0..1; sigma in pixels, eps the regulariser.
Plane guided_cross(const Plane& guide, const Plane& input, float sigma, float eps);

// One shape over the output window.
Plane shape_alpha(const develop::settings::MaskShape& shape, const MaskInputs& in);

// One evaluated mask as the finish stage receives it; alpha is not clamped
// (an amount above 100 gives values above 1).
struct Evaluated {
  Plane alpha;
  develop::settings::LocalAdjustments adjust;
  std::uint32_t id = 0;
};

// The components combined in order (a component's own inversion first;
// add keeps the larger value, subtract multiplies by 1 − a, intersect by a;
// a first add or subtract replaces the empty start), then the edge
// refinement, the mask's inversion and its amount.
Plane evaluate_one(const develop::settings::Mask& mask, const MaskInputs& in);

// Every visible mask with at least one component, in list order.
std::vector<Evaluated> evaluate(std::span<const develop::settings::Mask> masks, const MaskInputs& in);

// Each pixel divided by its Rec.2020 luminance (at least 1e-6).
raster::Image<raster::Rgb> chromaticity(const raster::Image<raster::Rgb>& image);

}  // namespace osprane::pipeline::masks
