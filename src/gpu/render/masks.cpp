#include "gpu/render/masks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "pipeline/masks.h"

namespace osprane::gpu::render {
namespace {

using develop::settings::MaskOp;
using raster::Image;
using raster::Rgb;

std::uint32_t u32m(std::size_t v) { return static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX)); }

pipeline::masks::MaskInputs inputs_of(Cx& cx, const Buf& image, const Buf& log_l, const pipeline::Plan& p,
                                      MaskHost& host) {
  const std::size_t w = p.width, h = p.height, n = w * h;
  if (!host.image) {
    std::vector<float> v = cx.read<float>(image, 3 * n);
    Image<Rgb> img{raster::PixelList<Rgb>::uninitialized(n), w, h};
    if (n > 0) std::memcpy(img.pixels.data(), v.data(), v.size() * sizeof(float));
    host.image = std::move(img);
  }
  if (!host.log_l) {
    std::vector<float> v = cx.read<float>(log_l, n);
    Image<float> plane{raster::PixelList<float>::uninitialized(n), w, h};
    if (n > 0) std::memcpy(plane.pixels.data(), v.data(), v.size() * sizeof(float));
    host.log_l = std::move(plane);
  }
  return pipeline::masks::MaskInputs{p.frame, w, h, *host.image, static_cast<float>(p.settings->light.exposure),
                                     *host.log_l, p.mattes.get()};
}

Buf upload_plane(ctx::Gpu& gpu, const Image<float>& plane) {
  if (plane.pixels.empty()) {
    const std::uint32_t zero = 0;
    return gpu.upload(std::span(&zero, 1));
  }
  return gpu.upload(std::span(reinterpret_cast<const std::uint32_t*>(plane.pixels.data()), plane.pixels.size()));
}

std::uint32_t bitsf(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint32_t bitsd(double v) { return bitsf(static_cast<float>(v)); }
float unit_of(double v) { return v > 0.0 ? (v < 1.0 ? static_cast<float>(v) : 1.0f) : 0.0f; }

Buf upload_aux(ctx::Gpu& gpu, const std::vector<float>& aux) {
  if (aux.empty()) {
    const std::uint32_t zero = 0;
    return gpu.upload(std::span(&zero, 1));
  }
  return gpu.upload(std::span(reinterpret_cast<const std::uint32_t*>(aux.data()), aux.size()));
}

// The shape parameters every kind starts with: size, kind, invert and the
// affine from output pixel centres to long-edge units.
struct ShapeFrame {
  std::array<double, 6> affine{};
  double sx = 1.0, sy = 1.0;
  geom::Point le(geom::Point p) const { return {p.x * sx, p.y * sy}; }
};

ShapeFrame shape_frame(const pipeline::Plan& p) {
  const auto& f = p.frame;
  const double big = std::max(f.ow, f.oh);
  ShapeFrame out;
  out.sx = f.ow / big;
  out.sy = f.oh / big;
  const geom::Affine a = f.out_to_norm(p.width, p.height);
  out.affine = {a.a * out.sx, a.b * out.sy, a.c * out.sx, a.d * out.sy, a.e * out.sx, a.f * out.sy};
  return out;
}

std::vector<std::uint32_t> shape_head(const pipeline::Plan& p, const ShapeFrame& sf, std::uint32_t kind, bool invert) {
  std::vector<std::uint32_t> P = {u32m(p.width), u32m(p.height), kind, invert ? 1u : 0u};
  for (double v : sf.affine) P.push_back(bitsd(v));
  return P;
}

ctx::Groups shape_groups(const pipeline::Plan& p) {
  return {static_cast<std::uint32_t>((p.width + 15) / 16), static_cast<std::uint32_t>((p.height + 15) / 16), 1};
}

// The brush's dabs when the GPU draws them: no pressure, few enough dabs.
std::optional<std::vector<pipeline::masks::BrushDabs>> gpu_brush(const develop::settings::MaskShape::Brush& brush,
                                                                  const pipeline::Plan& p) {
  std::vector<pipeline::masks::BrushDabs> out;
  std::size_t total = 0;
  for (const auto& stroke : brush.strokes) {
    out.push_back(pipeline::masks::brush_dabs(stroke, p.frame, p.width, p.height));
    if (!out.back().pressures.empty()) return std::nullopt;
    total += out.back().centres.size();
    if (total > kMaxGpuDabs) return std::nullopt;
  }
  return out;
}

}  // namespace

std::vector<float> brush_aux(std::span<const pipeline::masks::BrushDabs> strokes, bool keep_erase) {
  std::vector<float> aux;
  const float inf = std::numeric_limits<float>::infinity();
  std::size_t offset = 12 * strokes.size();
  for (const auto& d : strokes) {
    float x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    for (const geom::Point& c : d.centres) {
      x0 = std::min(x0, static_cast<float>(c.x - d.radius));
      y0 = std::min(y0, static_cast<float>(c.y - d.radius));
      x1 = std::max(x1, static_cast<float>(c.x + d.radius));
      y1 = std::max(y1, static_cast<float>(c.y + d.radius));
    }
    aux.insert(aux.end(), {static_cast<float>(offset), static_cast<float>(d.centres.size()),
                           static_cast<float>(d.radius), static_cast<float>(d.hard), d.flow, d.density,
                           keep_erase && d.erase ? 1.0f : 0.0f, x0, y0, x1, y1, d.auto_mask ? 1.0f : 0.0f});
    offset += kDabWords * d.centres.size();
  }
  // Each dab's reference pixel for the auto-mask is found here in double
  // precision, as the processor finds it: a centre just below a pixel edge
  // would round onto the edge in single precision and pick the next pixel.
  const auto ref = [](double v) { return v > 0.0 ? std::floor(v) : 0.0; };
  for (const auto& d : strokes) {
    for (const geom::Point& c : d.centres) {
      aux.push_back(static_cast<float>(c.x));
      aux.push_back(static_cast<float>(c.y));
      aux.push_back(static_cast<float>(std::min(ref(std::floor(c.x)), 16777216.0)));
      aux.push_back(static_cast<float>(std::min(ref(std::floor(c.y)), 16777216.0)));
    }
  }
  return aux;
}

Image<float> read_plane(Cx& cx, const Buf& alpha, std::size_t index, std::size_t w, std::size_t h) {
  const std::size_t n = w * h;
  // Only the plane is copied out and read.
  Buf one = cx.gpu().buffer(std::max<std::size_t>(n, 1));
  cx.copy_into(alpha, index * n, one, 0, n);
  const std::vector<float> v = cx.read<float>(one, n);
  Image<float> out{raster::PixelList<float>::uninitialized(n), w, h};
  if (n > 0) std::memcpy(out.pixels.data(), v.data(), n * sizeof(float));
  return out;
}

Image<float> evaluate_on_host(Cx& cx, const develop::settings::Mask& mask, const Buf& image, const Buf& log_l,
                              const pipeline::Plan& plan, MaskHost& host) {
  return pipeline::masks::evaluate_one(mask, inputs_of(cx, image, log_l, plan, host));
}

namespace {

// One component drawn on the device, its invert applied; nothing when the
// processor must draw it.
std::optional<Buf> component_on_gpu(Cx& cx, const develop::settings::MaskComponent& component, const Buf& image,
                                    const Buf& log_l, const pipeline::Plan& p, const ShapeFrame& sf) {
  using Shape = develop::settings::MaskShape;
  const Shape& shape = component.shape;
  const std::size_t n = p.width * p.height;
  const float exposure = static_cast<float>(p.settings->light.exposure);
  std::vector<std::uint32_t> P;
  std::vector<float> aux;
  if (const auto* s = shape.as<Shape::Linear>()) {
    P = shape_head(p, sf, 0, component.invert);
    const geom::Point p0 = sf.le(s->start), p1 = sf.le(s->end);
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    double dd = dx * dx + dy * dy;
    if (!(dd > 1e-12)) dd = 1e-12;
    for (double v : {p0.x, p0.y, dx, dy, dd}) P.push_back(bitsd(v));
  } else if (const auto* s = shape.as<Shape::Radial>()) {
    P = shape_head(p, sf, 1, component.invert);
    const geom::Point ctr = sf.le(s->center);
    const double a = s->angle * M_PI / 180.0;
    for (double v : {ctr.x, ctr.y, std::cos(-a), std::sin(-a), std::max(s->rx, 1e-6), std::max(s->ry, 1e-6)})
      P.push_back(bitsd(v));
    P.push_back(bitsf(unit_of(s->feather / 100.0)));
    P.push_back(s->invert ? 1u : 0u);
  } else if (const auto* s = shape.as<Shape::LuminanceRange>()) {
    P = shape_head(p, sf, 2, component.invert);
    for (float v : {static_cast<float>(s->lo), static_cast<float>(s->hi), std::max(static_cast<float>(s->lo_feather), 0.001f),
                    std::max(static_cast<float>(s->hi_feather), 0.001f), exposure})
      P.push_back(bitsf(v));
  } else if (const auto* s = shape.as<Shape::ColorRange>()) {
    P = shape_head(p, sf, 3, component.invert);
    P.push_back(bitsf(pipeline::masks::color_range_tolerance(s->refine)));
    P.push_back(bitsf(std::exp2(exposure)));
    P.push_back(u32m(s->samples.size()));
    for (const auto& lab : s->samples)
      for (double v : lab) aux.push_back(static_cast<float>(v));
  } else if (const auto* s = shape.as<Shape::Brush>()) {
    const auto dabs = gpu_brush(*s, p);
    if (!dabs) return std::nullopt;
    const bool any_auto =
        std::any_of(dabs->begin(), dabs->end(), [](const pipeline::masks::BrushDabs& d) { return d.auto_mask != 0; });
    if (!any_auto) {
      P = shape_head(p, sf, 4, component.invert);
      P.push_back(u32m(dabs->size()));
      aux = brush_aux(*dabs, true);
    } else {
      // One stroke at a time: each is refined against the picture before
      // it joins the others.
      Buf B = cx.zeroed(std::max<std::size_t>(n, 1));
      Buf S = cx.gpu().buffer(std::max<std::size_t>(n, 1));
      for (const auto& d : *dabs) {
        std::vector<std::uint32_t> Ps = shape_head(p, sf, 4, false);
        Ps.push_back(1);
        const Buf a = upload_aux(cx.gpu(), brush_aux(std::span(&d, 1), false));
        cx.run("shape", Ps, {&image, &log_l, &a, &S, nullptr}, shape_groups(p));
        const Buf* stroke = &S;
        std::optional<Buf> refined;
        if (d.auto_mask) {
          const float sigma = static_cast<float>(std::max(d.radius / 4.0, 1.0));
          const std::uint32_t mode0 = 0, mode1 = 1, eps = bitsf(0.02f);
          Buf pre0 = cx.gpu().buffer(2 * n), pre1 = cx.gpu().buffer(2 * n);
          map(cx, "xguided_pre", n, std::span(&mode0, 1), &log_l, &S, nullptr, pre0);
          map(cx, "xguided_pre", n, std::span(&mode1, 1), &log_l, &S, nullptr, pre1);
          Buf m0 = gaussian(cx, pre0, p.width, p.height, 2, sigma);
          Buf m1 = gaussian(cx, pre1, p.width, p.height, 2, sigma);
          Buf ab = cx.gpu().buffer(2 * n);
          map(cx, "xguided_ab", n, std::span(&eps, 1), &m0, &m1, nullptr, ab);
          Buf abs_ = gaussian(cx, ab, p.width, p.height, 2, sigma);
          refined = cx.gpu().buffer(std::max<std::size_t>(n, 1));
          map(cx, "xguided_apply", n, {}, &log_l, &abs_, &S, *refined);
          stroke = &*refined;
        }
        cx.run("combine", std::vector<std::uint32_t>{u32m(n), 0, 0, d.erase ? 2u : 1u},
               {nullptr, nullptr, nullptr, stroke, &B}, map_groups(n));
      }
      if (component.invert)
        cx.run("finalize", std::vector<std::uint32_t>{u32m(n), 0, 0, 1u, bitsf(1.0f)}, {nullptr, nullptr, nullptr, nullptr, &B},
               map_groups(n));
      return B;
    }
  } else {
    return std::nullopt;
  }
  const Buf a = upload_aux(cx.gpu(), aux);
  Buf out = cx.gpu().buffer(std::max<std::size_t>(n, 1));
  cx.run("shape", P, {&image, &log_l, &a, &out, nullptr}, shape_groups(p));
  return out;
}

}  // namespace

MaskResult masks(Cx& cx, const Buf& image, const Buf& log_l, const Buf* chroma, const pipeline::Plan& p,
                 MaskHost& host) {
  MaskResult out;
  std::vector<const develop::settings::Mask*> shown;
  for (const auto& m : p.settings->masks)
    if (m.visible && !m.components.empty()) shown.push_back(&m);
  if (shown.empty()) return out;
  const std::size_t n = p.width * p.height;
  const std::size_t planes = shown.size();
  Buf alpha = cx.zeroed(std::max<std::size_t>(planes * n + (chroma ? 3 * n : 0), 1));
  if (chroma) {
    // Behind the mask planes: the finish kernel reads both through one binding.
    cx.copy_into(*chroma, 0, alpha, planes * n, 3 * n);
  }
  const auto dispatch = [&](std::string_view name, std::vector<std::uint32_t> params, const Buf* plane) {
    cx.run(name, params, {nullptr, nullptr, nullptr, plane, &alpha}, map_groups(n));
  };
  const ShapeFrame sf = shape_frame(p);
  for (std::size_t m = 0; m < planes; ++m) {
    const develop::settings::Mask& mask = *shown[m];
    if (mask.refine > 0.0) {
      // Edge refinement has no device form: the whole mask on the processor.
      Buf plane = upload_plane(cx.gpu(), evaluate_on_host(cx, mask, image, log_l, p, host));
      dispatch("combine", {u32m(n), 0, u32m(m), 0}, &plane);
    } else {
      bool first = true;
      for (const auto& component : mask.components) {
        const std::uint32_t op = first ? (component.op == MaskOp::Intersect ? 3u : 0u)
                                 : component.op == MaskOp::Add      ? 1u
                                 : component.op == MaskOp::Subtract ? 2u
                                                                    : 3u;
        first = false;
        if (std::optional<Buf> plane = component_on_gpu(cx, component, image, log_l, p, sf)) {
          dispatch("combine", {u32m(n), 0, u32m(m), op}, &*plane);
          continue;
        }
        Image<float> a = pipeline::masks::shape_alpha(component.shape, inputs_of(cx, image, log_l, p, host));
        if (component.invert)
          for (float& v : a.pixels) v = 1.0f - v;
        Buf plane = upload_plane(cx.gpu(), a);
        dispatch("combine", {u32m(n), 0, u32m(m), op}, &plane);
      }
      dispatch("finalize",
               {u32m(n), 0, u32m(m), mask.invert ? 1u : 0u,
                std::bit_cast<std::uint32_t>(static_cast<float>(mask.adjust.amount / 100.0))},
               nullptr);
    }
    out.terms.push_back(pipeline::finish::mask_terms(mask.adjust));
  }
  out.count = static_cast<std::uint32_t>(planes);
  out.alpha = std::move(alpha);
  return out;
}

}  // namespace osprane::gpu::render
