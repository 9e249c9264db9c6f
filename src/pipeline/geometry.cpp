#include "pipeline/geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "develop/settings.h"
#include "geom/geom_json.h"
#include "json/record.h"
#include "pipeline/analysis/lateral_ca.h"
#include "pipeline/transform.h"
#include "pipeline/analysis/upright.h"
#include "raster/orient.h"
#include "raster/resample.h"
#include "raster/sample.h"

namespace osprane::pipeline::geometry {
namespace {

// The warp prints through its own debug text.
struct WarpDebugCodec {
  static void debug(std::string& out, const std::optional<optics::Warp>& warp) {
    if (!warp) {
      out += "None";
      return;
    }
    out += "Some(";
    out += warp->debug_text();
    out += ')';
  }
};

}  // namespace
}  // namespace osprane::pipeline::geometry

template <>
struct osprane::json::Describe<osprane::pipeline::geometry::ViewWindow> {
  using V = osprane::pipeline::geometry::ViewWindow;
  static constexpr std::string_view name = "ViewWindow";
  static constexpr auto fields =
      std::make_tuple(field("x", &V::x), field("y", &V::y), field("full_w", &V::full_w), field("full_h", &V::full_h));
};

template <>
struct osprane::json::Describe<osprane::pipeline::geometry::Frame> {
  using F = osprane::pipeline::geometry::Frame;
  static constexpr std::string_view name = "Frame";
  static constexpr auto fields = std::make_tuple(
      field("src_w", &F::src_w), field("src_h", &F::src_h), field("orient", &F::orient), field("ow", &F::ow),
      field("oh", &F::oh), field("crop", &F::crop), field("flip_h", &F::flip_h), field("flip_v", &F::flip_v),
      field("warp", &F::warp).with_codec<osprane::pipeline::geometry::WarpDebugCodec>(), field("view", &F::view));
};

namespace osprane::pipeline::geometry {

using develop::settings::DevelopSettings;
using develop::settings::EmbeddedLens;
using geom::Affine;
using geom::Homography;
using geom::Point;
using raster::Image;
using raster::Rgb;

namespace {

// Bisection rounds of the crop constraint, and the edge points tested on
// each side of the crop.
constexpr int kConstrainRounds = 30;
constexpr int kEdgeSteps = 48;
constexpr double kMinCropFactor = 0.02;

Affine scaling(double sx, double sy) { return Affine{sx, 0.0, 0.0, sy, 0.0, 0.0}; }

// Output pixels mirrored by the frame's flips.
Affine flip_map(bool flip_h, bool flip_v, double out_w, double out_h) {
  return Affine{flip_h ? -1.0 : 1.0, 0.0, 0.0, flip_v ? -1.0 : 1.0, flip_h ? out_w : 0.0, flip_v ? out_h : 0.0};
}

std::size_t rounded_size(double v) {
  const double r = std::round(v);
  if (!(r >= 1.0)) return 1;
  return static_cast<std::size_t>(r);
}

bool lens_has_distortion(const std::optional<EmbeddedLens>& lens) {
  return lens && (lens->warp || lens->has_stages());
}

bool moves_pixels(const optics::Warp& warp) {
  return !optics::is_identity(warp.persp) || warp.k1 != 0.0 ||
         std::any_of(warp.ca.begin(), warp.ca.end(), [](double c) { return c != 0.0; }) ||
         (warp.lens_dist != 0.0 && lens_has_distortion(warp.lens));
}

}  // namespace

Affine compose(const Affine& a, const Affine& b) {
  return Affine{a.a * b.a + a.c * b.b,
                a.b * b.a + a.d * b.b,
                a.a * b.c + a.c * b.d,
                a.b * b.c + a.d * b.d,
                (a.a * b.e + a.c * b.f) + a.e,
                (a.b * b.e + a.d * b.f) + a.f};
}

Frame Frame::with_lens(std::size_t src_w, std::size_t src_h, const DevelopSettings& settings, bool with_crop,
                       const EmbeddedLens* lens) {
  Frame frame;
  frame.src_w = src_w;
  frame.src_h = src_h;
  frame.orient = settings.orientation;
  const bool swaps = geom::swaps_axes(frame.orient);
  frame.ow = static_cast<double>(swaps ? src_h : src_w);
  frame.oh = static_cast<double>(swaps ? src_w : src_h);
  if (with_crop) frame.crop = settings.crop.geometry;
  frame.flip_h = settings.crop.flip_h;
  frame.flip_v = settings.crop.flip_v;

  optics::Warp warp;
  warp.w = frame.ow;
  warp.h = frame.oh;
  if (settings.section_enabled("optics")) {
    const auto& o = settings.optics;
    warp.k1 = o.distortion * -0.2 / 100.0;
    warp.vig_stops = o.vignetting * 1.5 / 100.0;
    warp.vig_power = 1.0 + 6.0 * std::clamp(o.vignetting_midpoint / 100.0, 0.0, 1.0);
    warp.ca = {o.ca_red * 0.003 / 100.0, 0.0, o.ca_blue * 0.003 / 100.0};
    if (lens && o.lens_profile) {
      warp.lens = optics::reorient_lens(*lens, frame.orient, static_cast<double>(src_w), static_cast<double>(src_h));
      warp.lens_dist = std::clamp(o.profile_distortion / 100.0, 0.0, 2.0);
      warp.lens_vig = std::clamp(o.profile_vignetting / 100.0, 0.0, 2.0);
    }
  }
  if (settings.section_enabled("geometry")) {
    // The upright map acts first, the manual sliders on its result.
    warp.persp = Homography::mul(transform::manual(settings), upright::homography(settings, frame.ow, frame.oh));
    if (!optics::is_identity(warp.persp)) {
      if (const auto inverse = Homography::inverse(warp.persp)) {
        warp.persp_inv = *inverse;
      } else {
        warp.persp = Homography::identity();
      }
    }
  }
  const bool any_ca = std::any_of(warp.ca.begin(), warp.ca.end(), [](double c) { return c != 0.0; });
  if (!optics::is_identity(warp.persp) || warp.k1 != 0.0 || any_ca ||
      (warp.lens_dist != 0.0 && lens_has_distortion(warp.lens)) || warp.vig_stops != 0.0 ||
      (warp.lens_vig != 0.0 && warp.lens && warp.lens->vignette)) {
    frame.warp = std::move(warp);
  }
  if (with_crop && settings.geometry.constrain_crop && frame.warp && moves_pixels(*frame.warp)) {
    frame.constrain_to_image();
  }
  return frame;
}

void Frame::constrain_to_image() {
  if (!warp) return;
  const Affine to_pixels = geom::CropGeometry::output_to_source(crop, ow, oh, 1.0, 1.0);
  const auto inside = [&](double x, double y) {
    const Point s = warp->to_source(1, Affine::apply(to_pixels, {x, y}));
    return s.x >= -1e-6 * ow && s.x <= 1.000001 * ow && s.y >= -1e-6 * oh && s.y <= 1.000001 * oh;
  };
  const auto passes = [&](double s) {
    for (int i = 0; i <= kEdgeSteps; ++i) {
      const double t = static_cast<double>(i) / kEdgeSteps - 0.5;
      if (!inside(0.5 + t * s, 0.5 - 0.5 * s) || !inside(0.5 + t * s, 0.5 + 0.5 * s) ||
          !inside(0.5 - 0.5 * s, 0.5 + t * s) || !inside(0.5 + 0.5 * s, 0.5 + t * s)) {
        return false;
      }
    }
    return true;
  };
  if (passes(1.0)) return;
  double lo = 0.0, hi = 1.0;
  for (int round = 0; round < kConstrainRounds; ++round) {
    const double mid = (lo + hi) / 2.0;
    if (passes(mid)) lo = mid;
    else hi = mid;
  }
  const double f = std::max(lo, kMinCropFactor);
  auto& r = crop.rect;
  const double cx = (r.x0 + r.x1) / 2.0, cy = (r.y0 + r.y1) / 2.0;
  const double half_w = f * (r.x1 - r.x0) / 2.0, half_h = f * (r.y1 - r.y0) / 2.0;
  r = geom::Rect{cx - half_w, cy - half_h, cx + half_w, cy + half_h};
}

SamplePlan Frame::sample_plan(std::size_t w, std::size_t h, std::size_t out_w, std::size_t out_h) const {
  SamplePlan plan;
  const bool swaps = geom::swaps_axes(orient);
  plan.src_ow = swaps ? h : w;
  plan.src_oh = swaps ? w : h;
  const double ratio = (crop.rect.x1 - crop.rect.x0) * ow / static_cast<double>(out_w);
  if (ratio > kPrescaleRatio) {
    plan.prescale = true;
    plan.pre_w = rounded_size(static_cast<double>(plan.src_ow) / ratio);
    plan.pre_h = rounded_size(static_cast<double>(plan.src_oh) / ratio);
  } else {
    plan.pre_w = plan.src_ow;
    plan.pre_h = plan.src_oh;
  }
  plan.scale = {static_cast<double>(plan.pre_w) / static_cast<double>(plan.src_ow),
                static_cast<double>(plan.pre_h) / static_cast<double>(plan.src_oh)};
  const double fw = static_cast<double>(out_w), fh = static_cast<double>(out_h);
  const Affine output_to_crop =
      compose(geom::CropGeometry::output_to_source(crop, ow, oh, fw, fh), flip_map(flip_h, flip_v, fw, fh));
  if (warp) {
    plan.kind = SampleKind::Warped;
    plan.map = output_to_crop;
  } else if (crop.angle == 0.0 && crop.rect == geom::Rect{0.0, 0.0, 1.0, 1.0} && !flip_h && !flip_v &&
             out_w == plan.pre_w && out_h == plan.pre_h) {
    plan.kind = SampleKind::Direct;
  } else {
    plan.kind = SampleKind::Affine;
    plan.map = compose(scaling(plan.scale[0], plan.scale[1]), output_to_crop);
  }
  return plan;
}

Image<Rgb> Frame::sample(const Image<Rgb>& source, std::size_t out_w, std::size_t out_h) const {
  std::optional<Image<Rgb>> turned;
  if (orient != geom::Orientation::Normal) turned = raster::oriented(source, orient);
  const Image<Rgb>& oriented = turned ? *turned : source;
  const SamplePlan plan = sample_plan(source.width, source.height, out_w, out_h);
  std::optional<Image<Rgb>> resized;
  if (plan.prescale) resized = raster::resize(oriented, plan.pre_w, plan.pre_h, raster::ResampleFilter::Mitchell);
  const Image<Rgb>& input = resized ? *resized : oriented;

  if (plan.kind == SampleKind::Direct) {
    if (resized) return std::move(*resized);
    if (turned) return std::move(*turned);
    return source;
  }
  Image<Rgb> out{raster::PixelList<Rgb>(out_w * out_h), out_w, out_h};
  if (plan.kind == SampleKind::Affine) {
    raster::par_rows(out.pixels, out_w, [&](std::size_t y, std::span<Rgb> row) {
      for (std::size_t x = 0; x < row.size(); ++x) {
        const Point p = Affine::apply(plan.map, {static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
        row[x] = raster::sample_bilinear(input, static_cast<float>(p.x), static_cast<float>(p.y));
      }
    });
    return out;
  }
  // sample_warped: the green mapping decides coverage; red and blue get
  // their own mapping only when the warp differs between channels.
  const optics::Warp& w = *warp;
  const bool per_channel = w.per_channel();
  const bool vignette = w.has_gain();
  const double sx = plan.scale[0], sy = plan.scale[1];
  raster::par_rows(out.pixels, out_w, [&](std::size_t y, std::span<Rgb> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const auto point = w.frame(plan.map, static_cast<double>(x), static_cast<double>(y));
      if (!point) {
        row[x] = Rgb{kOutsideGrey, kOutsideGrey, kOutsideGrey};
        continue;
      }
      const Point s = point->source;
      Rgb px = raster::sample_bilinear(input, static_cast<float>(s.x * sx), static_cast<float>(s.y * sy));
      if (per_channel) {
        const Point r = w.corrected_to_source_real(0, point->corrected);
        const Point b = w.corrected_to_source_real(2, point->corrected);
        px[0] = raster::sample_bilinear(input, static_cast<float>(r.x * sx), static_cast<float>(r.y * sy))[0];
        px[2] = raster::sample_bilinear(input, static_cast<float>(b.x * sx), static_cast<float>(b.y * sy))[2];
      }
      if (vignette) {
        const float g = w.gain(s.x, s.y);
        for (float& c : px) c *= g;
      }
      row[x] = px;
    }
  });
  return out;
}

Affine Frame::out_to_norm(std::size_t out_w, std::size_t out_h) const {
  const double fw = static_cast<double>(out_w), fh = static_cast<double>(out_h);
  const Affine output_to_crop =
      compose(geom::CropGeometry::output_to_source(crop, ow, oh, fw, fh), flip_map(flip_h, flip_v, fw, fh));
  const Affine& m = output_to_crop;
  return Affine{m.a / ow, m.b / oh, m.c / ow, m.d / oh, m.e / ow, m.f / oh};
}

Affine Frame::norm_to_out(std::size_t out_w, std::size_t out_h) const {
  return Affine::inverse(out_to_norm(out_w, out_h)).value_or(Affine::identity());
}

std::array<Point, 4> Frame::crop_quad_norm() const {
  const auto& r = crop.rect;
  const Point corners[4] = {{r.x0 * ow, r.y0 * oh}, {r.x1 * ow, r.y0 * oh}, {r.x1 * ow, r.y1 * oh}, {r.x0 * ow, r.y1 * oh}};
  std::array<Point, 4> out;
  for (int i = 0; i < 4; ++i) {
    const Point p = geom::straightened_to_source(corners[i], crop.angle, ow, oh);
    out[static_cast<std::size_t>(i)] = Point{p.x / ow, p.y / oh};
  }
  return out;
}

Point Frame::corrected_to_transformed(double x, double y) const {
  if (!warp || optics::is_identity(warp->persp)) return {x, y};
  const double cx = ow / 2.0, cy = oh / 2.0, s = std::max(ow, oh) / 2.0;
  const Point q = Homography::apply(warp->persp, {(x * ow - cx) / s, (y * oh - cy) / s});
  return {(cx + s * q.x) / ow, (cy + s * q.y) / oh};
}

Point Frame::transformed_to_corrected(double x, double y) const {
  if (!warp) return {x, y};
  const Point p = warp->to_corrected({x * ow, y * oh});
  return {p.x / ow, p.y / oh};
}

void Frame::add_lateral_ca(double red, double blue) {
  if (!warp) {
    if (red == 0.0 && blue == 0.0) return;
    optics::Warp neutral;
    neutral.w = ow;
    neutral.h = oh;
    warp = neutral;
  }
  warp->ca[0] += red;
  warp->ca[2] += blue;
}

std::string Frame::debug_text() const { return json::debug_text(*this); }

Frame frame_for(const Image<Rgb>& source, const EmbeddedLens* lens, const DevelopSettings& settings, bool with_crop) {
  Frame frame = Frame::with_lens(source.width, source.height, settings, with_crop, lens);
  if (settings.section_enabled("optics") && settings.optics.remove_ca) {
    const auto [red, blue] = lateral_ca::estimate_lateral_ca(source);
    frame.add_lateral_ca(red, blue);
  }
  return frame;
}

}  // namespace osprane::pipeline::geometry
