#include "pipeline/optics.h"

#include <algorithm>
#include <cmath>

#include "base/contract.h"
#include "geom/geom_json.h"
#include "geom/real.h"
#include "json/record.h"

namespace osprane::pipeline::optics {

using geom::Interval;
using geom::Point;
using geom::Real;
using geom::clamp_range;
using geom::sqrt_nonneg;

namespace {

// The lens record prints through its own debug text.
struct LensDebugCodec {
  static void debug(std::string& out, const std::optional<EmbeddedLens>& lens) {
    if (!lens) {
      out += "None";
      return;
    }
    out += "Some(";
    out += develop::settings::to_debug_text(*lens);
    out += ')';
  }
};

}  // namespace
}  // namespace osprane::pipeline::optics

template <>
struct osprane::json::Describe<osprane::pipeline::optics::Warp> {
  using W = osprane::pipeline::optics::Warp;
  static constexpr std::string_view name = "Warp";
  static constexpr auto fields = std::make_tuple(
      field("w", &W::w), field("h", &W::h), field("persp", &W::persp), field("persp_inv", &W::persp_inv),
      field("k1", &W::k1), field("vig_stops", &W::vig_stops), field("vig_power", &W::vig_power),
      field("ca", &W::ca), field("lens", &W::lens).with_codec<osprane::pipeline::optics::LensDebugCodec>(),
      field("lens_dist", &W::lens_dist), field("lens_vig", &W::lens_vig));
};

namespace osprane::pipeline::optics {

namespace {

// A constant in the number type the mapping runs on.
template <Real T>
T lift(double v) {
  if constexpr (std::is_same_v<T, Interval>) return Interval::exact(v);
  else return v;
}

template <Real T>
struct P2 {
  T x, y;
};

// Brown–Conrady: radial polynomial in r² plus the tangential pair.
template <Real T>
P2<T> embedded_warp_real(const EmbeddedWarp& warp, int channel, const P2<T>& p, double W, double H) {
  const auto& c = warp.planes[static_cast<std::size_t>(std::min(channel, 2))];
  const double qx = warp.center.x * W, qy = warp.center.y * H;
  const double t = std::max(std::max(W, H) * warp.radius, 1e-9);
  const T ux = (p.x - qx) / t, uy = (p.y - qy) / t;
  const T uxx = ux * ux, uyy = uy * uy, uxy = ux * uy;
  const T r2 = uxx + uyy;
  const T radial = ((r2 * c[3] + c[2]) * r2 + c[1]) * r2 + c[0];
  const double p1 = c[4], p2 = c[5];
  const T dx = (radial * ux + uxy * (2.0 * p1)) + (r2 + uxx * 2.0) * p2;
  const T dy = (radial * uy + (r2 + uyy * 2.0) * p1) + uxy * (2.0 * p2);
  return {dx * t + qx, dy * t + qy};
}

template <Real T>
P2<T> stage_real(const EmbeddedWarpStage& stage, int channel, const P2<T>& p, double W, double H) {
  const auto& c = stage.planes[static_cast<std::size_t>(std::min(channel, 2))];
  const double qx = stage.center.x * W, qy = stage.center.y * H;
  const double t = std::max(std::max(W, H) * stage.radius, 1e-9);
  const T ux = (p.x - qx) / t, uy = (p.y - qy) / t;
  const T uxx = ux * ux, uyy = uy * uy, uxy = ux * uy;
  const T r2 = uxx + uyy;
  const T r = clamp_range(sqrt_nonneg(r2), c[17], c[18]);
  T m = lift<T>(c[14]);
  for (int i = 13; i >= 0; --i) m = m * r + c[static_cast<std::size_t>(i)];
  const T rx = stage.reciprocal ? ux / m : ux * m;
  const T ry = stage.reciprocal ? uy / m : uy * m;
  const double p1 = c[15], p2 = c[16];
  const T dx = rx + (uxy * (2.0 * p1) + (r2 + uxx * 2.0) * p2);
  const T dy = ry + ((r2 + uyy * 2.0) * p1 + uxy * (2.0 * p2));
  return {dx * t + qx, dy * t + qy};
}

// p moved towards s by the weight: p + weight · (s − p).
template <Real T>
P2<T> blend(const P2<T>& p, const P2<T>& s, double weight) {
  return {p.x + (s.x - p.x) * weight, p.y + (s.y - p.y) * weight};
}

template <Real T>
P2<T> corrected_to_source(const Warp& warp, int channel, P2<T> p) {
  if (channel < 0 || channel > 2) base::contract_fail("corrected_to_source_real: channel must be 0, 1 or 2");
  const double cx = warp.w / 2.0, cy = warp.h / 2.0;
  if (warp.k1 != 0.0) {
    const double half_diagonal = std::max(std::hypot(warp.w, warp.h) / 2.0, 1e-9);
    const T dx = p.x - cx, dy = p.y - cy;
    const T rho2 = (dx * dx + dy * dy) / (half_diagonal * half_diagonal);
    const T f = rho2 * warp.k1 + 1.0;
    p = {dx * f + cx, dy * f + cy};
  }
  if (warp.lens_dist != 0.0 && warp.lens) {
    if (warp.lens->warp) p = blend(p, embedded_warp_real(*warp.lens->warp, channel, p, warp.w, warp.h), warp.lens_dist);
    if (warp.lens->has_stages()) {
      P2<T> s = p;
      for (std::size_t slot = warp.lens->stages.size(); slot-- > 0;) {
        if (warp.lens->stages[slot]) s = stage_real(*warp.lens->stages[slot], channel, s, warp.w, warp.h);
      }
      p = blend(p, s, warp.lens_dist);
    }
  }
  const double k = warp.ca[static_cast<std::size_t>(channel)];
  if (k != 0.0) p = {(p.x - cx) * (1.0 + k) + cx, (p.y - cy) * (1.0 + k) + cy};
  return p;
}

template <Real T>
P2<T> transformed_to_corrected(const Warp& warp, const P2<T>& p) {
  if (is_identity(warp.persp)) return p;
  const double cx = warp.w / 2.0, cy = warp.h / 2.0;
  const double s = std::max(warp.w, warp.h) / 2.0;
  const auto [x, y] = geom::Homography::apply_real(warp.persp_inv, (p.x - cx) / s, (p.y - cy) / s);
  return {x * s + cx, y * s + cy};
}

bool inside(const Warp& warp, Point s) {
  return s.x >= -0.5 && s.x <= warp.w + 0.5 && s.y >= -0.5 && s.y <= warp.h + 0.5;
}

}  // namespace

bool is_identity(const geom::Homography& h) { return h == geom::Homography::identity(); }

Point Warp::to_corrected(Point p) const {
  const auto q = transformed_to_corrected<double>(*this, {p.x, p.y});
  return {q.x, q.y};
}

Point Warp::corrected_to_source_real(int channel, Point p) const {
  const auto q = corrected_to_source<double>(*this, channel, {p.x, p.y});
  return {q.x, q.y};
}

Point Warp::to_source(int channel, Point p) const { return corrected_to_source_real(channel, to_corrected(p)); }

std::optional<FramePoint> Warp::frame(const geom::Affine& map, double x, double y) const {
  const Point t = geom::Affine::apply(map, {x + 0.5, y + 0.5});
  const Point e = to_corrected(t);
  const Point s = corrected_to_source_real(1, e);
  if (!inside(*this, s)) return std::nullopt;
  return FramePoint{e, s};
}

Coverage Warp::block_coverage(const geom::Affine& map, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                              std::uint32_t y1) const {
  if (x1 <= x0 || y1 <= y0) return Coverage::Mixed;
  const Interval bx{x0 + 0.5, x1 - 0.5};
  const Interval by{y0 + 0.5, y1 - 0.5};
  const P2<Interval> t{(bx * map.a + by * map.c) + map.e, (bx * map.b + by * map.d) + map.f};
  const P2<Interval> s = corrected_to_source<Interval>(*this, 1, transformed_to_corrected<Interval>(*this, t));
  if (!s.x.is_valid() || !s.y.is_valid()) return Coverage::Mixed;
  const double right = w + 0.5, bottom = h + 0.5;
  if (s.x.lo >= -0.5 && s.x.hi <= right && s.y.lo >= -0.5 && s.y.hi <= bottom) return Coverage::All;
  if (s.x.lo > right || s.x.hi < -0.5 || s.y.lo > bottom || s.y.hi < -0.5) return Coverage::None;
  return Coverage::Mixed;
}

bool Warp::has_gain() const { return vig_stops != 0.0 || (lens_vig != 0.0 && lens && lens->vignette); }

float Warp::gain(double x, double y) const {
  double g = 1.0;
  if (vig_stops != 0.0) {
    const double rho = std::hypot(x - w / 2.0, y - h / 2.0) / std::max(std::hypot(w, h) / 2.0, 1e-9);
    // Beyond 1.5 half diagonals the correction stops growing.
    g = std::exp2(std::pow(std::min(rho, 1.5), vig_power) * vig_stops);
  }
  if (lens_vig != 0.0 && lens && lens->vignette) {
    g *= 1.0 + lens_vig * (embedded_vignette_gain(*lens->vignette, x, y, w, h) - 1.0);
  }
  return static_cast<float>(g);
}

bool Warp::per_channel() const {
  if (ca[0] != ca[1] || ca[1] != ca[2]) return true;
  if (lens_dist == 0.0 || !lens) return false;
  const auto planes_differ = [](const auto& planes) { return planes[0] != planes[1] || planes[1] != planes[2]; };
  if (lens->warp && planes_differ(lens->warp->planes)) return true;
  for (const auto& stage : lens->stages) {
    if (stage && planes_differ(stage->planes)) return true;
  }
  return false;
}

bool Warp::needs_f64() const { return lens_dist != 0.0 && lens && lens->has_stages(); }

std::string Warp::debug_text() const { return json::debug_text(*this); }

Point embedded_stage_real(const EmbeddedWarpStage& stage, int channel, Point p, double W, double H) {
  const auto q = stage_real<double>(stage, channel, {p.x, p.y}, W, H);
  return {q.x, q.y};
}

double embedded_vignette_gain(const EmbeddedVignette& vignette, double x, double y, double W, double H) {
  const double dx = x - vignette.center.x * W, dy = y - vignette.center.y * H;
  const double scale = std::max(std::max(W, H) * vignette.radius, 1e-9);
  const double r2 = (dx * dx + dy * dy) / (scale * scale);
  const auto& k = vignette.k;
  return 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
}

EmbeddedLens reorient_lens(const EmbeddedLens& lens, geom::Orientation orient, double W, double H) {
  using develop::settings::turn_pixel_point;
  if (orient == geom::Orientation::Normal) return lens;
  const bool swaps = geom::swaps_axes(orient);
  const double tw = swaps ? H : W, th = swaps ? W : H;
  const auto turn_centre = [&](Point centre) {
    const Point p = turn_pixel_point({centre.x * W, centre.y * H}, W, H, orient);
    return Point{p.x / tw, p.y / th};
  };
  EmbeddedLens out = lens;
  if (lens.warp) {
    const Point centre{lens.warp->center.x * W, lens.warp->center.y * H};
    const Point turned_centre = turn_pixel_point(centre, W, H, orient);
    for (auto& plane : out.warp->planes) {
      // The tangential pair as a vector: entry 5 along x, entry 4 along y.
      const Point turned = turn_pixel_point({centre.x + plane[5], centre.y + plane[4]}, W, H, orient);
      plane[5] = turned.x - turned_centre.x;
      plane[4] = turned.y - turned_centre.y;
    }
    out.warp->center = turn_centre(lens.warp->center);
  }
  if (lens.vignette) out.vignette->center = turn_centre(lens.vignette->center);
  for (std::size_t slot = 0; slot < lens.stages.size(); ++slot) {
    out.stages[slot] = develop::settings::reorient_stage(lens.stages[slot], W, H, orient, tw, th, 1.0);
  }
  return out;
}

}  // namespace osprane::pipeline::optics
