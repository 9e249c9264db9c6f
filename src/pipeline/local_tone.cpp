#include "pipeline/local_tone.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "color/spaces.h"
#include "develop/settings.h"
#include "pipeline/geometry.h"

namespace osprane::pipeline::local_tone {
namespace {

using geom::Affine;
using geom::Point;
using raster::Rgb;

// One grid axis: the last index and the reciprocal spacing (0 for an axis
// that cannot be interpolated along).
struct Axis {
  std::uint64_t last = 0;
  double reciprocal = 0.0;

  static Axis of(std::uint64_t points, double spacing) {
    const bool usable = std::isfinite(spacing) && spacing > 0.0 && points > 1;
    return {points - 1, usable ? 1.0 / spacing : 0.0};
  }
  // Lower index, upper index and the fraction between them.
  void locate(double position, double origin, std::uint64_t& i0, std::uint64_t& i1, double& t) const {
    if (reciprocal == 0.0) {
      i0 = i1 = 0;
      t = 0.0;
      return;
    }
    double g = (position - origin) * reciprocal;
    g = std::isnan(g) ? 0.0 : std::clamp(g, 0.0, static_cast<double>(last));
    const double f = std::floor(g);
    i0 = static_cast<std::uint64_t>(f);
    i1 = std::min(i0 + 1, last);
    t = g - f;
  }
};

bool usable(const LocalTone& tone) {
  if (tone.map.points_n < 1) return false;
  const auto nodes = base::checked_mul(tone.map.points_v, tone.map.points_h);
  if (!nodes || *nodes < 1) return false;
  const auto entries = base::checked_mul(*nodes, tone.map.points_n);
  return entries && *entries == tone.map.gains.size();
}

}  // namespace

void apply(raster::Image<Rgb>& image, const LocalTone* tone, bool raw_source,
           const develop::settings::DevelopSettings& settings, const geometry::Frame& frame) {
  if (!tone || !raw_source || !settings.profile.camera_local_tone || !usable(*tone) || image.width == 0) return;
  const Axis vertical = Axis::of(tone->map.points_v, tone->map.spacing_v);
  const Axis horizontal = Axis::of(tone->map.points_h, tone->map.spacing_h);
  const double W = std::max(frame.ow, 1e-9), H = std::max(frame.oh, 1e-9);
  const double iw = static_cast<double>(image.width), ih = static_cast<double>(image.height);
  const Affine flips{frame.flip_h ? -1.0 : 1.0, 0.0, 0.0, frame.flip_v ? -1.0 : 1.0, frame.flip_h ? iw : 0.0,
                     frame.flip_v ? ih : 0.0};
  const Affine to_source = geometry::compose(geom::CropGeometry::output_to_source(frame.crop, W, H, iw, ih), flips);
  const auto m = color::REC2020.to_space(color::PROPHOTO_RGB).to_f32();
  const auto& wt = tone->map.weights;
  const float* table = tone->map.gains.data();
  const std::uint64_t n = tone->map.points_n;
  // The display orientation undone: a placement at the origin with unit
  // scale maps a displayed position to its sensor position.
  const raw::gaintable::SourcePlacement undo_orientation{{0.0, 0.0}, {1.0, 1.0}, frame.orient};

  const auto curve = [&](std::uint64_t v, std::uint64_t h, std::uint64_t k0, std::uint64_t k1, float tk) {
    const std::uint64_t base = (v * tone->map.points_h + h) * n;
    const float a = base + k0 < tone->map.gains.size() ? table[base + k0] : 1.0f;
    const float b = base + k1 < tone->map.gains.size() ? table[base + k1] : 1.0f;
    return a + (b - a) * tk;
  };

  raster::par_rows(image.pixels, image.width, [&](std::size_t y, std::span<Rgb> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      Point s;
      if (frame.warp) {
        const auto point = frame.warp->frame(to_source, static_cast<double>(x), static_cast<double>(y));
        if (!point) continue;
        s = point->source;
      } else {
        s = Affine::apply(to_source, {static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
      }
      const Point sensor = raw::gaintable::SourcePlacement::active(undo_orientation, {s.x / W, s.y / H});
      const Point t = raw::gaintable::SourcePlacement::active(tone->placement, sensor);
      std::uint64_t i0, i1, j0, j1;
      double ti, tj;
      vertical.locate(t.y, tone->map.origin_v, i0, i1, ti);
      horizontal.locate(t.x, tone->map.origin_h, j0, j1, tj);

      Rgb& px = row[x];
      const float P = m[0][0] * px[0] + m[0][1] * px[1] + m[0][2] * px[2];
      const float Q = m[1][0] * px[0] + m[1][1] * px[1] + m[1][2] * px[2];
      const float R = m[2][0] * px[0] + m[2][1] * px[1] + m[2][2] * px[2];
      const float lo = std::fmin(std::fmin(P, Q), R), hi = std::fmax(std::fmax(P, Q), R);
      float input = wt[0] * P + wt[1] * Q + wt[2] * R + wt[3] * lo + wt[4] * hi;
      input = std::isnan(input) ? 0.0f : std::clamp(input, 0.0f, 1.0f);
      if (tone->map.gamma != 1.0f) input = std::pow(input, tone->map.gamma);

      const float level = std::min(input * static_cast<float>(n), static_cast<float>(n - 1));
      const std::uint64_t k0 = std::min(static_cast<std::uint64_t>(std::trunc(level)), n - 1);
      const std::uint64_t k1 = std::min(k0 + 1, n - 1);
      const float tk = level - static_cast<float>(k0);
      const float ftj = static_cast<float>(tj), fti = static_cast<float>(ti);
      const float top0 = curve(i0, j0, k0, k1, tk), top1 = curve(i0, j1, k0, k1, tk);
      const float bot0 = curve(i1, j0, k0, k1, tk), bot1 = curve(i1, j1, k0, k1, tk);
      const float top = top0 + (top1 - top0) * ftj;
      const float bottom = bot0 + (bot1 - bot0) * ftj;
      float gain = top + (bottom - top) * fti;
      if (!std::isfinite(gain)) gain = 1.0f;
      else if (gain < 0.0f) gain = 0.0f;
      for (float& c : px) c *= gain;
    }
  });
}

}  // namespace osprane::pipeline::local_tone
