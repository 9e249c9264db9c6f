#include "pipeline/masks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "color/perceptual.h"
#include "color/spaces.h"
#include "develop/local/brush_stroke.h"
#include "develop/local/mask.h"
#include "pipeline/colorops.h"
#include "pipeline/geometry.h"
#include "raster/blur.h"

namespace osprane::pipeline::masks {
namespace {

using develop::settings::BrushStroke;
using develop::settings::Mask;
using develop::settings::MaskOp;
using develop::settings::MaskShape;
using geom::Point;
using raster::Image;
using raster::PixelList;
using raster::Rgb;

// Rows painted together by one brush task.
constexpr std::size_t kBrushBand = 32;
constexpr float kDabSpacing = 0.25f;

float sstep(float t) { return colorops::smoothstep(0.0f, 1.0f, t); }

// 0..1, NaN counting as 0.
float unit(double v) { return v > 0.0 ? (v < 1.0 ? static_cast<float>(v) : 1.0f) : 0.0f; }

Plane zeros(std::size_t w, std::size_t h) { return Plane{PixelList<float>(w * h), w, h}; }

void require_planes(const MaskInputs& in) {
  if (in.rgb.width != in.w || in.rgb.height != in.h || in.rgb.pixels.size() < in.w * in.h ||
      in.log_l.width != in.w || in.log_l.height != in.h || in.log_l.pixels.size() < in.w * in.h) {
    base::contract_fail("mask rasterisation: the RGB and log-luminance planes must be w x h");
  }
}

// f(pixel index, normalised source position) for every pixel, rows in
// parallel; f returns the pixel's value.
template <class F>
Plane for_each_pos(const MaskInputs& in, F&& f) {
  Plane plane{PixelList<float>::uninitialized(in.w * in.h), in.w, in.h};
  const geom::Affine to_norm = in.frame.out_to_norm(in.w, in.h);
  raster::par_rows(plane.pixels, in.w, [&](std::size_t y, std::span<float> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const Point p = geom::Affine::apply(to_norm, {static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
      row[x] = f(y * in.w + x, p);
    }
  });
  return plane;
}

// Normalised positions to long-edge units, where distances are isotropic.
struct LongEdge {
  double sx, sy;
  explicit LongEdge(const geometry::Frame& frame)
      : sx(frame.ow / std::max(frame.ow, frame.oh)), sy(frame.oh / std::max(frame.ow, frame.oh)) {}
  Point operator()(Point p) const { return {p.x * sx, p.y * sy}; }
};

Plane linear_alpha(const MaskShape::Linear& s, const MaskInputs& in) {
  const LongEdge le(in.frame);
  const Point p0 = le(s.start), p1 = le(s.end);
  const Point d{p1.x - p0.x, p1.y - p0.y};
  double dd = d.x * d.x + d.y * d.y;
  if (!(dd > 1e-12)) dd = 1e-12;
  return for_each_pos(in, [&](std::size_t, Point p) {
    const Point q = le(p);
    const double t = ((q.x - p0.x) * d.x + (q.y - p0.y) * d.y) / dd;
    return 1.0f - sstep(static_cast<float>(t));
  });
}

Plane radial_alpha(const MaskShape::Radial& s, const MaskInputs& in) {
  const LongEdge le(in.frame);
  const Point c = le(s.center);
  const double a = s.angle * M_PI / 180.0;
  const double ca = std::cos(a), sa = std::sin(a);
  const double rx = std::max(s.rx, 1e-6), ry = std::max(s.ry, 1e-6);
  const float inner = 1.0f - std::max(unit(s.feather / 100.0), 0.01f);
  return for_each_pos(in, [&](std::size_t, Point p) {
    const Point q = le(p);
    const double ux = q.x - c.x, uy = q.y - c.y;
    const double xr = (ux * ca + uy * sa) / rx, yr = (uy * ca - ux * sa) / ry;
    const auto r = static_cast<float>(std::sqrt(xr * xr + yr * yr));
    const float alpha = 1.0f - sstep((r - inner) / (1.0f - inner));
    return s.invert ? 1.0f - alpha : alpha;
  });
}

Plane color_range_alpha(const MaskShape::ColorRange& s, const MaskInputs& in) {
  require_planes(in);
  const float tol = color_range_tolerance(s.refine);
  const float half = tol / 2.0f;
  const float gain = std::exp2(in.exposure);
  std::vector<std::array<float, 3>> samples;
  for (const auto& lab : s.samples)
    samples.push_back({static_cast<float>(lab[0]), static_cast<float>(lab[1]), static_cast<float>(lab[2])});
  const color::OkMats& ok = color::mats();
  const Rgb* rgb = in.rgb.pixels.data();
  return for_each_pos(in, [&](std::size_t i, Point) {
    Rgb c = rgb[i];
    for (float& v : c) {
      const float g = v * gain;
      v = g / (g + 1.0f);
    }
    const auto lab = color::to_oklab(ok, c);
    float dist = std::numeric_limits<float>::max();
    for (const auto& sm : samples) {
      const float dl = lab[0] - sm[0], da = lab[1] - sm[1], db = lab[2] - sm[2];
      const float d = std::sqrt(0.25f * dl * dl + da * da + db * db);
      if (d < dist) dist = d;
    }
    return 1.0f - sstep((dist - half) / half);
  });
}

Plane luminance_range_alpha(const MaskShape::LuminanceRange& s, const MaskInputs& in) {
  require_planes(in);
  const float lo = static_cast<float>(s.lo), hi = static_cast<float>(s.hi);
  const float lof = std::max(static_cast<float>(s.lo_feather), 0.001f);
  const float hif = std::max(static_cast<float>(s.hi_feather), 0.001f);
  const float* log_l = in.log_l.pixels.data();
  return for_each_pos(in, [&](std::size_t i, Point) {
    const float v = std::clamp((log_l[i] + in.exposure + 8.0f) / 12.0f, 0.0f, 1.0f);
    return sstep((v - (lo - lof)) / lof) * (1.0f - sstep((v - hi) / hif));
  });
}

Plane subject_estimate(const MaskInputs& in) {
  require_planes(in);
  const double lout = long_side_out(in.frame, in.w);
  const Plane base = raster::gaussian(in.log_l, static_cast<float>(0.03 * lout));
  const float* log_l = in.log_l.pixels.data();
  const float* b = base.pixels.data();
  const Plane raw = for_each_pos(in, [&](std::size_t i, Point p) {
    const double dx = (p.x - 0.5) / 0.35, dy = (p.y - 0.55) / 0.4;
    const auto r = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    const float c = std::fabs(log_l[i] - b[i]);
    return (0.5f + 0.5f * sstep((c - 0.05f) / 0.55f)) * (1.0f - sstep((r - 0.6f) / 0.4f));
  });
  return raster::gaussian(raw, static_cast<float>(std::max(0.015 * lout, 0.5)));
}

Plane sky_estimate(const MaskInputs& in) {
  require_planes(in);
  const double lout = long_side_out(in.frame, in.w);
  const float gain = std::exp2(in.exposure);
  const float* log_l = in.log_l.pixels.data();
  const Rgb* rgb = in.rgb.pixels.data();
  const Plane raw = for_each_pos(in, [&](std::size_t i, Point p) {
    const float e = log_l[i] + in.exposure;
    const float r = rgb[i][0] * gain, b = rgb[i][2] * gain;
    const float bright = sstep(e / 1.5f);
    const float blue = sstep(std::max(b - r, 0.0f) / (b + 1e-4f) / 0.3f);
    const float top = sstep((static_cast<float>(p.y) - 0.25f) / 0.45f);
    const float lit = sstep((e + 3.5f) / 2.5f);
    return (0.4f + 0.6f * std::max(bright, blue)) * lit * (1.0f - top);
  });
  return raster::gaussian(raw, static_cast<float>(std::max(0.01 * lout, 0.5)));
}

// The dabs of one stroke with everything the painting needs per dab.
struct PaintDab {
  Dab dab;
  float l0 = 0.0f;
  Rgb k0{};
  std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // touched pixels, ends excluded
};

Rgb chroma_of(const Rgb& p) {
  const float y = color::luminance_2020(p);
  const float d = y > 1e-6f ? y : 1e-6f;
  return {p[0] / d, p[1] / d, p[2] / d};
}

std::size_t floor_index(double v, std::size_t n) {
  if (!(v > 0.0)) return 0;
  return v >= static_cast<double>(n) ? n : static_cast<std::size_t>(v);
}

// One stroke's coverage S over the window, rows painted in bands; within a
// band every dab is applied in stroke order, exactly as one dab after the
// other over the whole plane.
Plane paint_stroke(const BrushDabs& dabs, const MaskInputs& in) {
  const std::size_t w = in.w, h = in.h;
  Plane s = zeros(w, h);
  if (w == 0 || h == 0) return s;
  if (dabs.auto_mask) require_planes(in);
  std::vector<PaintDab> paint;
  paint.reserve(dabs.centres.size());
  for (std::size_t j = 0; j < dabs.centres.size(); ++j) {
    PaintDab p{dabs.dab(j)};
    const Point c = p.dab.centre;
    const double r = p.dab.radius;
    p.x0 = floor_index(std::floor(c.x - r), w);
    p.x1 = floor_index(std::ceil(c.x + r), w);
    p.y0 = floor_index(std::floor(c.y - r), h);
    p.y1 = floor_index(std::ceil(c.y + r), h);
    if (p.x0 >= p.x1 || p.y0 >= p.y1) continue;
    if (dabs.auto_mask) {
      const std::size_t col = std::min(floor_index(std::floor(c.x), w), w - 1);
      const std::size_t row = std::min(floor_index(std::floor(c.y), h), h - 1);
      p.l0 = in.log_l.pixels[row * w + col];
      p.k0 = chroma_of(in.rgb.pixels[row * w + col]);
    }
    paint.push_back(p);
  }
  const float density = dabs.density;
  base::par_rows(std::span<float>(s.pixels), w * kBrushBand, [&](std::size_t band, std::span<float> rows) {
    const std::size_t by0 = band * kBrushBand, by1 = by0 + rows.size() / w;
    for (const PaintDab& p : paint) {
      if (p.y1 <= by0 || p.y0 >= by1) continue;
      const double r = p.dab.radius, hard = p.dab.hard;
      for (std::size_t y = std::max(p.y0, by0); y < std::min(p.y1, by1); ++y) {
        const double dy = static_cast<double>(y) + 0.5 - p.dab.centre.y;
        float* out = rows.data() + (y - by0) * w;
        for (std::size_t x = p.x0; x < p.x1; ++x) {
          const double dx = static_cast<double>(x) + 0.5 - p.dab.centre.x;
          const double d = std::sqrt(dx * dx + dy * dy);
          if (d > r) continue;
          float falloff = d <= hard ? 1.0f : 1.0f - sstep(static_cast<float>((d - hard) / (r - hard)));
          if (dabs.auto_mask) {
            const std::size_t i = y * w + x;
            const float dl = in.log_l.pixels[i] - p.l0;
            const Rgb k = chroma_of(in.rgb.pixels[i]);
            const float k2 = (k[0] - p.k0[0]) * (k[0] - p.k0[0]) + (k[1] - p.k0[1]) * (k[1] - p.k0[1]) +
                             (k[2] - p.k0[2]) * (k[2] - p.k0[2]);
            const float dk = std::sqrt(k2);
            const float D = std::sqrt((dl / 0.5f) * (dl / 0.5f) + (dk / 0.25f) * (dk / 0.25f));
            falloff *= 1.0f - sstep((D - 0.5f) / 0.5f);
          }
          float v = out[x] + (1.0f - out[x]) * falloff * p.dab.flow;
          if (v > density) v = density;
          out[x] = v;
        }
      }
    }
  });
  if (dabs.auto_mask) {
    const Plane g = guided_cross(in.log_l, s, static_cast<float>(std::max(dabs.radius / 4.0, 1.0)), 0.02f);
    s = raster::zip_map(s, g, [](float a, float b) { return b > a ? b : a; });
  }
  return s;
}

Plane brush_alpha(const MaskShape::Brush& brush, const MaskInputs& in) {
  Plane a = zeros(in.w, in.h);
  for (const BrushStroke& stroke : brush.strokes) {
    const Plane s = paint_stroke(brush_dabs(stroke, in.frame, in.w, in.h), in);
    if (stroke.erase) a = raster::zip_map(a, s, [](float av, float sv) { return av * (1.0f - sv); });
    else a = raster::zip_map(a, s, [](float av, float sv) { return sv > av ? sv : av; });
  }
  return a;
}

Plane one_minus(const Plane& p) {
  return raster::map(p, [](float v) { return 1.0f - v; });
}

Point clamp_to_margin(Point p) {
  const auto c = [](double v) { return std::isnan(v) ? v : std::clamp(v, -kStrokeMargin, 1.0 + kStrokeMargin); };
  return {c(p.x), c(p.y)};
}

// Dabs a segment from `last` to `p` lays down: 0 when `p` is refused.
std::size_t segment_dabs(const std::optional<Point>& last, Point p, double radius) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
  if (!last) return 1;
  const double d = Point::dist(*last, p);
  if (std::isnan(d) || d <= 1e-6) return 0;
  const double n = std::ceil(d / std::max(radius * kDabSpacing, 0.5));
  return n >= static_cast<double>(kMaxSegmentDabs) ? kMaxSegmentDabs : static_cast<std::size_t>(n);
}

}  // namespace

Dab BrushDabs::dab(std::size_t j) const {
  Dab d{centres[j], radius, hard, flow};
  if (j < pressures.size() && !std::isnan(pressures[j])) {
    const float p = pressures[j];
    d.radius = std::max((0.9 * p + 0.1) * radius, 0.5);
    d.hard = d.radius * hard / radius;
    d.flow = p * flow;
  }
  return d;
}

bool push_dabs(std::vector<Point>& dabs, const std::optional<Point>& last, Point p, double radius) {
  const std::size_t n = segment_dabs(last, p, radius);
  if (n == 0) return false;
  if (last) {
    const double dx = p.x - last->x, dy = p.y - last->y;
    const auto nd = static_cast<double>(n);
    for (std::size_t i = 1; i < n; ++i) {
      const auto id = static_cast<double>(i);
      dabs.push_back({last->x + dx * id / nd, last->y + dy * id / nd});
    }
  }
  dabs.push_back(p);
  return true;
}

void push_pressures(std::vector<float>& pressures, std::size_t n, float a, float b) {
  const auto nf = static_cast<float>(n);
  for (std::size_t k = 1; k <= n; ++k) pressures.push_back(a + static_cast<float>(k) * (b - a) / nf);
}

BrushDabs brush_dabs(const BrushStroke& stroke, const geometry::Frame& frame, std::size_t w, std::size_t h) {
  BrushDabs out;
  const double lout = long_side_out(frame, w);
  out.radius = std::fmax(lout * stroke.size, 0.5);
  out.hard = (1.0 - unit(stroke.feather / 100.0)) * out.radius;
  out.flow = unit(stroke.flow / 100.0);
  out.density = unit(stroke.density / 100.0);
  out.erase = stroke.erase ? 1 : 0;
  out.auto_mask = stroke.auto_mask ? 1 : 0;
  const geom::Affine to_out = frame.norm_to_out(w, h);
  const bool with_pressure = !stroke.pressure.empty();
  std::optional<Point> last;
  float last_pressure = 0.0f;
  for (std::size_t i = 0; i < stroke.points.size(); ++i) {
    const Point p = geom::Affine::apply(to_out, clamp_to_margin(stroke.points[i]));
    const std::size_t n = segment_dabs(last, p, out.radius);
    if (n == 0) continue;
    if (out.centres.size() + n > kMaxStrokeDabs) break;
    push_dabs(out.centres, last, p, out.radius);
    if (with_pressure) {
      const float pressure = stroke.pressure_at(i);
      push_pressures(out.pressures, n, last ? last_pressure : pressure, pressure);
      last_pressure = pressure;
    }
    last = p;
  }
  return out;
}

float color_range_tolerance(double refine) { return 0.015f + 0.06f * unit(refine / 100.0); }

Plane guided_cross(const Plane& guide, const Plane& input, float sigma, float eps) {
  const auto product = [](float a, float b) { return a * b; };
  Plane m_i, m_p, m_ip, m_ii;
  base::join(
      [&] {
        base::join([&] { m_i = raster::gaussian(guide, sigma); },
                   [&] { m_p = raster::gaussian(input, sigma); });
      },
      [&] {
        base::join([&] { m_ip = raster::gaussian(raster::zip_map(guide, input, product), sigma); },
                   [&] { m_ii = raster::gaussian(raster::zip_map(guide, guide, product), sigma); });
      });
  Plane a = raster::zip_map(m_i, m_ii, [](float mi, float mii) {
    const float var = mii - mi * mi;
    return var < 0.0f ? 0.0f : var;
  });
  // a = (mIp − mI·mp) / (var + eps); b = mp − a·mI.
  const std::size_t n = a.pixels.size();
  Plane b{PixelList<float>::uninitialized(n), a.width, a.height};
  raster::par_rows(a.pixels, a.width, [&](std::size_t y, std::span<float> row) {
    const std::size_t o = y * a.width;
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::size_t i = o + x;
      const float ak = (m_ip.pixels[i] - m_i.pixels[i] * m_p.pixels[i]) / (row[x] + eps);
      row[x] = ak;
      b.pixels[i] = m_p.pixels[i] - ak * m_i.pixels[i];
    }
  });
  Plane ga, gb;
  base::join([&] { ga = raster::gaussian(a, sigma); }, [&] { gb = raster::gaussian(b, sigma); });
  Plane q{PixelList<float>::uninitialized(n), a.width, a.height};
  raster::par_rows(q.pixels, q.width, [&](std::size_t y, std::span<float> row) {
    const std::size_t o = y * q.width;
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::size_t i = o + x;
      row[x] = std::clamp(ga.pixels[i] * guide.pixels[i] + gb.pixels[i], 0.0f, 1.0f);
    }
  });
  return q;
}

Plane shape_alpha(const MaskShape& shape, const MaskInputs& in) {
  if (in.mattes && (shape.is<MaskShape::Subject>() || shape.is<MaskShape::Sky>() || shape.is<MaskShape::People>())) {
    const auto mattes = in.mattes->for_shape(shape);
    if (!mattes.empty()) return matte_alpha(mattes, in.frame, in.w, in.h);
  }
  if (const auto* s = shape.as<MaskShape::Brush>()) return brush_alpha(*s, in);
  if (const auto* s = shape.as<MaskShape::Linear>()) return linear_alpha(*s, in);
  if (const auto* s = shape.as<MaskShape::Radial>()) return radial_alpha(*s, in);
  if (const auto* s = shape.as<MaskShape::ColorRange>()) return color_range_alpha(*s, in);
  if (const auto* s = shape.as<MaskShape::LuminanceRange>()) return luminance_range_alpha(*s, in);
  if (shape.is<MaskShape::Subject>() || shape.is<MaskShape::People>()) return subject_estimate(in);
  if (shape.is<MaskShape::Sky>()) return sky_estimate(in);
  if (shape.is<MaskShape::Background>()) return one_minus(shape_alpha(MaskShape{MaskShape::Subject{}}, in));
  if (const auto* s = shape.as<MaskShape::Object>()) {
    if (s->seg || !s->detail.empty()) return seg_alpha(s->seg, s->detail, s->edge, in.frame, in.w, in.h);
    if (!s->hint.empty()) return subject_estimate(in);
    return zeros(in.w, in.h);
  }
  if (const auto* s = shape.as<MaskShape::Prompt>()) {
    if (s->seg || !s->detail.empty()) return seg_alpha(s->seg, s->detail, s->edge, in.frame, in.w, in.h);
    return zeros(in.w, in.h);
  }
  // Depth ranges and landscape classes have no data to draw from.
  return zeros(in.w, in.h);
}

Plane evaluate_one(const Mask& mask, const MaskInputs& in) {
  Plane p = zeros(in.w, in.h);
  bool first = true;
  for (const auto& component : mask.components) {
    Plane a = shape_alpha(component.shape, in);
    if (component.invert) a = one_minus(a);
    if (first) {
      if (component.op != MaskOp::Intersect) p = std::move(a);
      first = false;
      continue;
    }
    switch (component.op) {
      case MaskOp::Add: p = raster::zip_map(p, a, [](float pv, float av) { return av > pv ? av : pv; }); break;
      case MaskOp::Subtract: p = raster::zip_map(p, a, [](float pv, float av) { return pv * (1.0f - av); }); break;
      case MaskOp::Intersect: p = raster::zip_map(p, a, [](float pv, float av) { return pv * av; }); break;
    }
  }
  if (mask.refine > 0.0) {
    require_planes(in);
    const double l = in.frame.view ? std::max(in.frame.view->full_w, in.frame.view->full_h)
                                   : static_cast<double>(std::max(in.w, in.h));
    const double v = std::min(mask.refine / 100.0, 1.0);
    const float sigma = std::max(static_cast<float>(0.04 * v * l), 1.0f);
    const Plane g = guided_cross(in.log_l, p, sigma, 0.02f);
    const auto blend = static_cast<float>(std::sqrt(v));
    p = raster::zip_map(p, g, [blend](float pv, float gv) { return pv + (gv - pv) * blend; });
  }
  if (mask.invert) p = one_minus(p);
  const auto amount = static_cast<float>(mask.adjust.amount / 100.0);
  if (std::fabs(amount - 1.0f) > 1e-6f) p = raster::map(p, [amount](float v) { return v * amount; });
  return p;
}

std::vector<Evaluated> evaluate(std::span<const Mask> masks, const MaskInputs& in) {
  std::vector<Evaluated> out;
  for (const Mask& mask : masks) {
    if (!mask.visible || mask.components.empty()) continue;
    out.push_back(Evaluated{evaluate_one(mask, in), mask.adjust, mask.id});
  }
  return out;
}

Image<Rgb> chromaticity(const Image<Rgb>& image) { return raster::map(image, chroma_of); }

}  // namespace osprane::pipeline::masks
