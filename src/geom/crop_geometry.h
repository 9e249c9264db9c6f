// The crop of a photo: an axis-aligned rectangle drawn in the straightened
// picture (the image turned about its centre by the straighten angle), so a
// crop can be straightened without leaving the image.
#pragma once

#include <optional>

#include "geom/affine.h"
#include "geom/point.h"
#include "geom/rect.h"

namespace osprane::geom {

// W and H, the image's pixel size, are passed to every operation; callers
// pass sizes of at least 1. The point (x, y) of the straightened frame, in
// pixels, shows the source point
//   x_s = W/2 + cos θ·(x − W/2) + sin θ·(y − H/2)
//   y_s = H/2 − sin θ·(x − W/2) + cos θ·(y − H/2)
// with θ the angle in radians: a positive angle turns the picture clockwise.
struct CropGeometry {
  // Normalised to the image: the pixel position of (x, y) is (x·W, y·H).
  Rect rect{0.0, 0.0, 1.0, 1.0};
  // Straighten angle in degrees.
  double angle = 0.0;

  // A crop with the new angle that lies inside the image: kept when it still
  // fits, else shrunk about its centre, else re-centred, else the automatic
  // crop. A crop that was fitted automatically stays fitted automatically.
  static CropGeometry with_angle(const CropGeometry& crop, double angle, double W, double H);

  // The crop itself when it lies inside the image; else, at the same angle,
  // slid toward the centre, shrunk at the centre, or replaced by an automatic crop.
  static CropGeometry constrained(const CropGeometry& crop, double W, double H);

  // Whether all four corners map into the image, with a tolerance of one
  // millionth of the image size on each side. Any NaN gives false.
  static bool is_within_image(const CropGeometry& crop, double W, double H);

  // The map from an output pixel position (of an out_w × out_h rendering) to
  // the source pixel position it shows; continuous coordinates, no half-pixel
  // offset.
  static Affine output_to_source(const CropGeometry& crop, double W, double H, double out_w,
                                 double out_h);

  friend constexpr bool operator==(const CropGeometry&, const CropGeometry&) = default;
};

// The automatic crop: the largest rectangle of `aspect` (width over height in
// pixels; W/H when absent), centred, that stays inside the image turned by
// `angle` degrees.
CropGeometry crop_fit_angle(double W, double H, double angle, std::optional<double> aspect);

// The source pixel position shown at pixel position p of the frame
// straightened by `angle` degrees.
Point straightened_to_source(Point p, double angle, double W, double H);

}  // namespace osprane::geom
