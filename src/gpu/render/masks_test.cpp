#include "gpu/render/masks.h"

#include <cmath>

#include <gtest/gtest.h>

#include "develop/local/mask.h"
#include "gpu/testing/shared_gpu.h"
#include "pipeline/masks.h"
#include "pipeline/prepare.h"

namespace osprane::gpu::render {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::Mask;
using develop::settings::MaskComponent;
using develop::settings::MaskOp;
using raster::Image;
using raster::Rgb;
namespace mk = develop::settings::mask_kind;

Image<Rgb> picture(std::size_t w, std::size_t h) {
  return raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    const float u = static_cast<float>(x) / static_cast<float>(w), v = static_cast<float>(y) / static_cast<float>(h);
    const float edge = ((x / 8 + y / 6) % 2 == 0) ? 1.0f : 0.5f;
    return Rgb{0.03f + 0.7f * u * edge, 0.04f + 0.5f * v, 0.06f + 0.4f * (1.0f - u) * edge};
  });
}

Mask mask_with(std::vector<MaskComponent> parts) {
  Mask m;
  m.id = 1;
  m.components = std::move(parts);
  return m;
}
MaskComponent component(develop::settings::MaskShape s, MaskOp op = MaskOp::Add, bool invert = false) {
  return MaskComponent{std::nullopt, op, invert, std::move(s)};
}
mk::Brush strokes(std::size_t points, bool auto_mask, bool erase) {
  mk::Brush b;
  develop::settings::BrushStroke s;
  for (std::size_t i = 0; i < points; ++i)
    s.points.push_back({0.1 + 0.8 * static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(points - 1, 1)),
                        0.3 + 0.4 * static_cast<double>(i % 2)});
  s.size = 0.05;
  s.auto_mask = auto_mask;
  b.strokes.push_back(s);
  if (erase) {
    develop::settings::BrushStroke e;
    e.points = {{0.5, 0.1}, {0.5, 0.9}};
    e.size = 0.03;
    e.erase = true;
    b.strokes.push_back(e);
  }
  return b;
}

struct MaskRun {
  MaskResult result;
  std::vector<float> planes;
  bool read_back = false;  // whether the processor drew something
  std::vector<Image<float>> cpu;
};

MaskRun evaluate(ctx::Gpu& gpu, const DevelopSettings& s, std::size_t w, std::size_t h, bool with_chroma = false) {
  const Image<Rgb> img = picture(w, h);
  pipeline::RenderRequest r;
  r.width = w;
  r.height = h;
  r.exact = true;
  const pipeline::Plan p = pipeline::plan(img, {}, s, r);
  const Image<float> log_l = raster::map(img, pipeline::prepare::log_lum);
  MaskRun run;
  ctx::RenderScope scope(gpu);
  Cx cx(gpu);
  const Buf ib = gpu.upload(std::span(reinterpret_cast<const std::uint32_t*>(img.pixels.data()), 3 * w * h));
  const Buf lb = gpu.upload(std::span(reinterpret_cast<const std::uint32_t*>(log_l.pixels.data()), w * h));
  std::optional<Buf> chroma;
  if (with_chroma) chroma = cx.zeroed(3 * w * h);
  MaskHost host;
  run.result = masks(cx, ib, lb, chroma ? &*chroma : nullptr, p, host);
  run.read_back = host.image.has_value();
  if (run.result.alpha) run.planes = cx.read<float>(*run.result.alpha, run.result.alpha->len());
  EXPECT_FALSE(ctx::take_failure().has_value());
  const pipeline::masks::MaskInputs in{p.frame, w, h, img, 0.0f, log_l, nullptr};
  for (const auto& e : pipeline::masks::evaluate(s.masks, in)) run.cpu.push_back(e.alpha);
  return run;
}

float worst(const MaskRun& run) {
  float out = 0.0f;
  const std::size_t n = run.cpu.empty() ? 0 : run.cpu[0].pixels.size();
  for (std::size_t m = 0; m < run.cpu.size(); ++m)
    for (std::size_t i = 0; i < n; ++i) out = std::max(out, std::abs(run.planes[m * n + i] - run.cpu[m].pixels[i]));
  return out;
}

TEST(GpuMasks, DrawnShapesMatchTheProcessor) {
  OSPRANE_NEED_GPU(gpu);
  mk::Linear lin;
  lin.start = {0.2, 0.2};
  lin.end = {0.7, 0.6};
  mk::Radial rad;
  rad.center = {0.4, 0.6};
  rad.rx = 0.3;
  rad.ry = 0.15;
  rad.angle = 30;
  rad.feather = 40;
  rad.invert = true;
  mk::LuminanceRange lr;
  lr.lo = 0.4;
  lr.hi = 0.6;
  lr.lo_feather = 0.1;
  lr.hi_feather = 0.05;
  mk::ColorRange cr;
  cr.samples = {{0.55, 0.08, 0.02}, {0.4, -0.05, -0.05}};
  cr.refine = 60;
  const std::pair<const char*, std::vector<MaskComponent>> table[] = {
      {"linear", {component(lin)}},
      {"radial", {component(rad)}},
      {"luminance range", {component(lr)}},
      {"colour range", {component(cr, MaskOp::Add, true)}},
      {"brush with erase", {component(strokes(5, false, true))}},
      {"auto-mask brush, inverted", {component(strokes(4, true, true), MaskOp::Add, true)}},
      {"subtract and intersect", {component(lin), component(rad, MaskOp::Subtract), component(lr, MaskOp::Intersect)}},
      {"intersect first", {component(lin, MaskOp::Intersect), component(rad)}},
  };
  for (const auto& [name, parts] : table) {
    DevelopSettings s;
    s.masks.push_back(mask_with(parts));
    s.masks.back().adjust.amount = 80;
    const MaskRun run = evaluate(*gpu, s, 70, 50);
    ASSERT_EQ(run.result.count, 1u) << name;
    EXPECT_FALSE(run.read_back) << name << " was drawn by the processor";
    EXPECT_LT(worst(run), 2e-3f) << name;
  }
}

TEST(GpuMasks, ProcessorShapesAndTheirReadBack) {
  OSPRANE_NEED_GPU(gpu);
  mk::Linear lin;
  lin.start = {0.0, 0.0};
  lin.end = {1.0, 1.0};
  DevelopSettings s;
  s.masks.push_back(mask_with({component(lin), component(mk::Subject{}, MaskOp::Add), component(lin, MaskOp::Subtract)}));
  s.masks.push_back(mask_with({component(mk::Sky{})}));
  const MaskRun run = evaluate(*gpu, s, 40, 30);
  EXPECT_TRUE(run.read_back);
  EXPECT_EQ(run.result.count, 2u);
  EXPECT_LT(worst(run), 2e-3f);
}

TEST(GpuMasks, BrushDabLimitAndPressure) {
  OSPRANE_NEED_GPU(gpu);
  // Strokes whose dabs fill the limit exactly stay on the device; one more goes to the processor.
  const std::size_t w = 64, h = 48;
  const auto dabs_of = [&](const mk::Brush& b) {
    const auto f = pipeline::geometry::Frame::with_lens(w, h, DevelopSettings{}, true, nullptr);
    std::size_t n = 0;
    for (const auto& st : b.strokes) n += pipeline::masks::brush_dabs(st, f, w, h).centres.size();
    return n;
  };
  mk::Brush b;
  develop::settings::BrushStroke dot;
  dot.size = 0.02;
  dot.points = {{0.5, 0.5}};
  for (std::size_t i = 0; i < kMaxGpuDabs; ++i) b.strokes.push_back(dot);
  ASSERT_EQ(dabs_of(b), kMaxGpuDabs);
  DevelopSettings s;
  s.masks.push_back(mask_with({component(b)}));
  EXPECT_FALSE(evaluate(*gpu, s, w, h).read_back);
  b.strokes.push_back(dot);
  s.masks[0] = mask_with({component(b)});
  EXPECT_TRUE(evaluate(*gpu, s, w, h).read_back);
  mk::Brush pressed = strokes(3, false, false);
  pressed.strokes[0].pressure = {0.5, 0.8, 1.0};
  s.masks[0] = mask_with({component(pressed)});
  const MaskRun run = evaluate(*gpu, s, w, h);
  EXPECT_TRUE(run.read_back);
  EXPECT_LT(worst(run), 2e-3f);
}

TEST(GpuMasks, HiddenMasksAmountsAndChromaLayout) {
  OSPRANE_NEED_GPU(gpu);
  mk::Linear lin;
  lin.start = {0.0, 0.0};
  lin.end = {1.0, 0.0};
  DevelopSettings hidden;
  hidden.masks.push_back(mask_with({component(lin)}));
  hidden.masks[0].visible = false;
  EXPECT_FALSE(evaluate(*gpu, hidden, 20, 10).result.alpha.has_value());

  DevelopSettings two;
  two.masks.push_back(mask_with({component(lin)}));
  two.masks.push_back(mask_with({component(lin)}));
  two.masks[1].adjust.amount = 0;
  const MaskRun run = evaluate(*gpu, two, 20, 10, true);
  EXPECT_EQ(run.planes.size(), 2u * 200 + 3u * 200);
  EXPECT_GT(run.planes[0], 0.9f);
  for (std::size_t i = 200; i < 400; ++i) EXPECT_EQ(run.planes[i], 0.0f);  // amount 0 clears the plane
  EXPECT_EQ(run.result.terms.size(), 2u);
}

TEST(GpuMasks, BrushAuxLayout) {
  pipeline::masks::BrushDabs a, b, empty;
  a.centres = {{10, 20}, {14, 22}};
  a.radius = 3;
  a.hard = 1;
  a.flow = 0.5f;
  a.density = 0.9f;
  a.erase = 1;
  b.centres = {{1, 2}};
  b.radius = 2;
  b.auto_mask = 1;
  const std::vector<pipeline::masks::BrushDabs> list = {a, b, empty};
  const auto aux = brush_aux(list, true);
  ASSERT_EQ(aux.size(), 36u + 12u);
  EXPECT_EQ(aux[0], 36.0f);
  EXPECT_EQ(aux[12], 44.0f);
  EXPECT_EQ(aux[24], 48.0f);
  EXPECT_EQ(aux[6], 1.0f);
  EXPECT_EQ(aux[7], 7.0f);   // x0 = 10 − 3
  EXPECT_EQ(aux[10], 25.0f);  // y1 = 22 + 3
  EXPECT_EQ(aux[23], 1.0f);
  EXPECT_TRUE(std::isinf(aux[24 + 7]) && aux[24 + 7] > 0);
  EXPECT_EQ(aux[36], 10.0f);
  EXPECT_EQ(aux[44], 1.0f);
  EXPECT_EQ(aux[46], 1.0f);  // the reference column of the dab at x = 1
  EXPECT_EQ(brush_aux(list, false)[6], 0.0f);
}

}  // namespace
}  // namespace osprane::gpu::render
