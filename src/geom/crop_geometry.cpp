#include "geom/crop_geometry.h"

#include <cmath>

#include "geom/internal/straightened_frame.h"

namespace osprane::geom {

namespace {

using internal::kRadiansPerDegree;
using internal::StraightenedFrame;

// A crop shrunk when its angle changes must keep a short side of at least
// this fraction of the image's shorter side.
constexpr double kMinShrunkSide = 0.02;

bool is_valid_aspect(double r) { return r > 0.0 && std::isfinite(r); }

struct Size {
  double w;
  double h;
};

// The largest rectangle of aspect r centred in the image (its pixel size).
Size fitted_size(double W, double H, double r) {
  if (W <= 0.0 || H <= 0.0 || !is_valid_aspect(r)) return {W, H};
  if (W / H > r) return {H * r, H};
  return {W, W / r};
}

// The factor (uncapped) by which a w × h rectangle centred in the image can
// be scaled so it fits when turned by the angle; a NaN quotient yields.
double fit_scale(Size s, double angle_degrees, double W, double H) {
  const double theta = angle_degrees * kRadiansPerDegree;
  const double cs = std::cos(theta);
  const double sn = std::sin(std::fabs(theta));
  return std::fmin((W / 2) / (cs * s.w / 2 + sn * s.h / 2), (H / 2) / (cs * s.h / 2 + sn * s.w / 2));
}

// The normalised rectangle of pixel size s centred at the pixel position c.
Rect centred_rect(Point c, Size s, double W, double H) {
  return {(c.x - s.w / 2) / W, (c.y - s.h / 2) / H, (c.x + s.w / 2) / W, (c.y + s.h / 2) / H};
}

Size pixel_size(const Rect& r, double W, double H) {
  return {r.x1 * W - r.x0 * W, r.y1 * H - r.y0 * H};
}

Point pixel_centre(const Rect& r, double W, double H) {
  return {(r.x0 * W + r.x1 * W) / 2, (r.y0 * H + r.y1 * H) / 2};
}

bool all_finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

bool near(const Rect& a, const Rect& b, double tolerance) {
  return std::fabs(a.x0 - b.x0) < tolerance && std::fabs(a.y0 - b.y0) < tolerance &&
         std::fabs(a.x1 - b.x1) < tolerance && std::fabs(a.y1 - b.y1) < tolerance;
}

}  // namespace

Point straightened_to_source(Point p, double angle, double W, double H) {
  return StraightenedFrame(angle, W, H).to_source(p);
}

CropGeometry crop_fit_angle(double W, double H, double angle, std::optional<double> aspect) {
  const double r = aspect ? *aspect : W / H;
  const Size s = fitted_size(W, H, r);
  const double k = std::fmin(fit_scale(s, angle, W, H), 1.0);
  return {centred_rect({W / 2, H / 2}, {k * s.w, k * s.h}, W, H), angle};
}

bool CropGeometry::is_within_image(const CropGeometry& crop, double W, double H) {
  return StraightenedFrame(crop.angle, W, H).contains(crop.rect);
}

CropGeometry CropGeometry::with_angle(const CropGeometry& crop, double angle, double W, double H) {
  const Rect& rect = crop.rect;
  const Size size = pixel_size(rect, W, H);
  const double a = size.w / size.h;
  const double r = is_valid_aspect(a) ? a : W / H;

  if (near(rect, crop_fit_angle(W, H, crop.angle, r).rect, 1e-9)) return crop_fit_angle(W, H, angle, r);

  const CropGeometry kept{rect, angle};
  if (is_within_image(kept, W, H)) return kept;

  const CropGeometry fallback = crop_fit_angle(W, H, angle, r);
  if (!is_valid_aspect(a)) return fallback;

  // Shrink about the crop's own centre.
  const StraightenedFrame frame(angle, W, H);
  const Point p = pixel_centre(rect, W, H);
  const Point ps = frame.to_source(p);
  if (ps.x >= 0.0 && ps.x <= W && ps.y >= 0.0 && ps.y <= H) {
    double k = 1.0;
    const Point corners[4] = {{rect.x0 * W, rect.y0 * H}, {rect.x1 * W, rect.y0 * H},
                              {rect.x1 * W, rect.y1 * H}, {rect.x0 * W, rect.y1 * H}};
    for (const Point& corner : corners) {
      const Point cs = frame.to_source(corner);
      const double dx = cs.x - ps.x;
      const double dy = cs.y - ps.y;
      // fmin passes over a NaN bound; a zero or NaN step sets none.
      if (dx > 0) k = std::fmin(k, (W - ps.x) / dx);
      if (dx < 0) k = std::fmin(k, ps.x / -dx);
      if (dy > 0) k = std::fmin(k, (H - ps.y) / dy);
      if (dy < 0) k = std::fmin(k, ps.y / -dy);
    }
    if (k > 0.0 && std::isfinite(k) && std::fmin(size.w, size.h) * k >= kMinShrunkSide * std::fmin(W, H)) {
      return {centred_rect(p, {k * size.w, k * size.h}, W, H), angle};
    }
  }

  // Re-centre: the crop's own size (its aspect equals the fallback's) in the middle.
  const Rect& f = fallback.rect;
  const Size fs = pixel_size(f, W, H);
  const double v = size.w / fs.w;
  if (std::isfinite(v) && v < 1.0) {
    return {centred_rect(pixel_centre(f, W, H), {v * fs.w, v * fs.h}, W, H), angle};
  }
  return fallback;
}

CropGeometry CropGeometry::constrained(const CropGeometry& crop, double W, double H) {
  if (is_within_image(crop, W, H)) return crop;
  const Rect& rect = crop.rect;
  const Size size = pixel_size(rect, W, H);
  const Point p = pixel_centre(rect, W, H);
  const Point c{W / 2, H / 2};

  // Slide toward the centre in 32 steps; the last one is centred.
  for (int i = 1; i <= 32; ++i) {
    const double t = i / 32.0;
    const Point centre{p.x + t * (c.x - p.x), p.y + t * (c.y - p.y)};
    const CropGeometry slid{centred_rect(centre, size, W, H), crop.angle};
    if (is_within_image(slid, W, H)) return slid;
  }

  // Shrink at the centre, by the uncapped fit scale.
  const double k = fit_scale(size, crop.angle, W, H);
  const Rect shrunk = centred_rect(c, {k * size.w, k * size.h}, W, H);
  if (all_finite(shrunk)) return {shrunk, crop.angle};

  // A crop of zero width or height: the automatic crop of its aspect.
  const double aspect = ((rect.x1 - rect.x0) / (rect.y1 - rect.y0)) * (W / H);
  return crop_fit_angle(W, H, crop.angle, is_valid_aspect(aspect) ? aspect : W / H);
}

Affine CropGeometry::output_to_source(const CropGeometry& crop, double W, double H, double out_w,
                                      double out_h) {
  const Size size = pixel_size(crop.rect, W, H);
  const double sx = size.w / out_w;
  const double sy = size.h / out_h;
  const StraightenedFrame frame(crop.angle, W, H);
  const double cs = frame.cos, sn = frame.sin;
  const double X0 = crop.rect.x0 * W;
  const double Y0 = crop.rect.y0 * H;
  return {cs * sx,
          -sn * sx,
          sn * sy,
          cs * sy,
          (((cs * X0 + sn * Y0) + W / 2) - cs * W / 2) - sn * H / 2,
          (((-sn * X0 + cs * Y0) + H / 2) - cs * H / 2) + sn * W / 2};
}

}  // namespace osprane::geom
