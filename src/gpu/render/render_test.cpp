#include "gpu/render/render.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/file_bytes.h"
#include "base/testing/shared_data.h"
#include "develop/local/mask.h"
#include "engine/files.h"
#include "engine/testing/dng_files.h"
#include "gpu/develop.h"
#include "gpu/gpu.h"
#include "gpu/params.h"
#include "raster/orient.h"
#include "gpu/testing/shared_gpu.h"
#include "lensdb/lens_db.h"
#include "pipeline/render.h"
#include "pipeline/source.h"

namespace osprane::gpu::render {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::Mask;
using develop::settings::MaskComponent;
using develop::settings::MaskOp;
using pipeline::RenderRequest;
using raster::Image;
using raster::Rgb;
namespace mk = develop::settings::mask_kind;

// Smooth colour ramps, checker edges and fine noise; a few dark and bright
// corners.
pipeline::SharedImage synthetic(std::size_t w, std::size_t h, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  auto img = std::make_shared<Image<Rgb>>(raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    const float u = static_cast<float>(x) / static_cast<float>(w), v = static_cast<float>(y) / static_cast<float>(h);
    const float edge = ((x / 9 + y / 7) % 2 == 0) ? 1.0f : 0.55f;
    const float bright = (x > w * 3 / 4 && y < h / 4) ? 4.0f : 1.0f;
    return Rgb{std::max(0.02f + 0.6f * u * edge * bright + noise(rng), 0.0f),
               std::max(0.03f + 0.5f * v * edge * bright + noise(rng), 0.0f),
               std::max(0.05f + 0.4f * (1.0f - u) * edge + noise(rng), 0.0f)};
  }));
  return img;
}

RenderRequest box(std::uint64_t w, std::uint64_t h) {
  RenderRequest r;
  r.width = w;
  r.height = h;
  r.exact = true;
  return r;
}

struct Compared {
  double within = 1.0;  // share of pixels whose channels all differ by at most 1
  int largest = 0;
};

Compared compare(const Image<raster::Rgba8>& a, const Image<raster::Rgba8>& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  Compared c;
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return c;
  std::size_t ok = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    int worst = 0;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(a.pixels[i][k]) - int(b.pixels[i][k])));
    ok += worst <= 1;
    c.largest = std::max(c.largest, worst);
  }
  c.within = static_cast<double>(ok) / static_cast<double>(a.pixels.size());
  return c;
}

Mask mask_of(std::uint32_t id, std::vector<MaskComponent> parts, double exposure = 0.8) {
  Mask m;
  m.id = id;
  m.components = std::move(parts);
  m.adjust.exposure = exposure;
  m.adjust.saturation = -30.0;
  return m;
}
MaskComponent part(develop::settings::MaskShape shape, MaskOp op = MaskOp::Add, bool invert = false) {
  return MaskComponent{std::nullopt, op, invert, std::move(shape)};
}
mk::Radial radial(double x, double y, double r) {
  mk::Radial s;
  s.center = {x, y};
  s.rx = r;
  s.ry = r * 0.7;
  s.angle = 20.0;
  s.feather = 60.0;
  return s;
}
mk::Linear linear(double x0, double y0, double x1, double y1) {
  mk::Linear s;
  s.start = {x0, y0};
  s.end = {x1, y1};
  return s;
}
mk::Brush brush(bool erase, bool auto_mask) {
  mk::Brush b;
  develop::settings::BrushStroke s;
  s.points = {{0.2, 0.3}, {0.4, 0.35}, {0.6, 0.5}, {0.7, 0.7}};
  s.size = 0.06;
  s.auto_mask = auto_mask;
  b.strokes.push_back(s);
  if (erase) {
    develop::settings::BrushStroke e = s;
    e.points = {{0.45, 0.2}, {0.45, 0.8}};
    e.size = 0.03;
    e.erase = true;
    b.strokes.push_back(e);
  }
  return b;
}

struct Case {
  const char* name;
  std::function<void(DevelopSettings&, RenderRequest&)> edit;
};

std::vector<Case> cases() {
  using S = DevelopSettings;
  using R = RenderRequest;
  std::vector<Case> out = {
      {"defaults", [](S&, R&) {}},
      {"tone", [](S& s, R&) {
         s.light.exposure = 0.7;
         s.light.contrast = 30;
         s.light.highlights = -60;
         s.light.shadows = 50;
         s.light.whites = 20;
         s.light.blacks = -15;
       }},
      {"curves with refine saturation", [](S& s, R&) {
         s.curve.master = {{0.0, 0.0}, {0.3, 0.22}, {0.7, 0.8}, {1.0, 1.0}};
         s.curve.red = {{0.0, 0.05}, {0.5, 0.55}, {1.0, 1.0}};
         s.curve.shadows = 30;
         s.curve.refine_saturation = 40;
       }},
      {"white balance", [](S& s, R&) {
         s.wb.mode = develop::settings::WbMode::Custom;
         s.wb.temp = 4300;
         s.wb.tint = 12;
       }},
      {"noise reduction", [](S& s, R&) {
         s.detail.nr_luminance = 60;
         s.detail.nr_color = 50;
       }},
      {"clarity texture sharpening", [](S& s, R&) {
         s.effects.clarity = 45;
         s.effects.texture = -30;
         s.detail.sharpen_amount = 80;
         s.detail.sharpen_masking = 30;
       }},
      {"dehaze", [](S& s, R&) { s.effects.dehaze = 40; }},
      {"negative dehaze", [](S& s, R&) { s.effects.dehaze = -50; }},
      {"mixer and colour", [](S& s, R&) {
         s.mixer.red.hue = 30;
         s.mixer.blue.sat = -50;
         s.mixer.green.lum = 40;
         s.color.vibrance = 35;
         s.color.saturation = -10;
       }},
      {"point colours", [](S& s, R&) {
         develop::settings::PointColor p;
         p.lum = 0.5;
         p.chroma = 0.1;
         p.hue = 1.0;
         p.hue_shift = 20;
         p.sat_shift = 30;
         s.point_colors.push_back(p);
       }},
      {"black and white", [](S& s, R&) { s.treatment = develop::settings::Treatment::Bw; }},
      {"grading", [](S& s, R&) {
         s.grading.shadows.hue = 220;
         s.grading.shadows.sat = 40;
         s.grading.highlights.hue = 40;
         s.grading.highlights.sat = 30;
         s.grading.global.lum = 10;
       }},
      {"calibration", [](S& s, R&) {
         s.calibration.red_hue = 20;
         s.calibration.blue_sat = -30;
         s.calibration.shadows_tint = 25;
       }},
      {"vignette highlight priority", [](S& s, R&) {
         s.vignette.amount = -60;
         s.vignette.highlights = 50;
       }},
      {"vignette colour priority", [](S& s, R&) {
         s.vignette.amount = -40;
         s.vignette.roundness = -50;
         s.vignette.style = develop::settings::VignetteStyle::ColorPriority;
       }},
      {"vignette paint overlay", [](S& s, R&) {
         s.vignette.amount = 50;
         s.vignette.style = develop::settings::VignetteStyle::PaintOverlay;
       }},
      {"grain", [](S& s, R&) {
         s.grain.amount = 60;
         s.grain.size = 30;
         s.grain.roughness = 70;
       }},
      {"linear and radial masks", [](S& s, R&) {
         s.masks.push_back(mask_of(1, {part(linear(0.1, 0.1, 0.6, 0.8))}));
         s.masks.push_back(mask_of(2, {part(radial(0.5, 0.5, 0.3)), part(linear(0.9, 0.9, 0.4, 0.2), MaskOp::Subtract)},
                                   -0.5));
         s.masks.back().adjust.clarity = 40;
         s.masks.back().adjust.temp = 20;
       }},
      {"range masks", [](S& s, R&) {
         mk::LuminanceRange lr;
         lr.lo = 0.3;
         lr.hi = 0.7;
         lr.lo_feather = 0.1;
         lr.hi_feather = 0.1;
         mk::ColorRange cr;
         cr.samples = {{0.5, 0.05, 0.02}};
         cr.refine = 40;
         s.masks.push_back(mask_of(3, {part(lr)}));
         s.masks.push_back(mask_of(4, {part(cr), part(radial(0.3, 0.3, 0.3), MaskOp::Intersect)}));
         s.masks.back().adjust.moire = 40;
         s.masks.back().adjust.defringe = 30;
         s.masks.back().adjust.color_sat = 40;
         s.masks.back().adjust.color_hue = 200;
       }},
      {"brush masks with auto-mask and erase", [](S& s, R&) {
         s.masks.push_back(mask_of(5, {part(brush(true, false))}));
         s.masks.push_back(mask_of(6, {part(brush(false, true), MaskOp::Add, true)}));
         s.masks.back().invert = true;
         s.masks.back().adjust.amount = 70;
       }},
      {"subject mask", [](S& s, R&) { s.masks.push_back(mask_of(7, {part(mk::Subject{})})); }},
      {"red eye", [](S& s, R&) {
         develop::settings::RedEye e;
         e.center = {0.4, 0.5};
         e.rx = 0.05;
         e.ry = 0.05;
         s.red_eye.push_back(e);
       }},
      {"crop and straighten", [](S& s, R&) {
         s.crop.geometry.rect = geom::Rect{0.1, 0.15, 0.85, 0.9};
         s.crop.geometry.angle = 4.0;
       }},
      {"flips", [](S& s, R&) {
         s.crop.flip_h = true;
         s.crop.flip_v = true;
       }},
      {"lens warp", [](S& s, R&) {
         s.optics.distortion = 30;
         s.optics.vignetting = 40;
         s.geometry.vertical = 20;
       }},
      {"prescale", [](S&, R& r) {
         r.width = 40;
         r.height = 27;
       }},
      {"window render", [](S& s, R& r) {
         s.effects.dehaze = 30;
         s.vignette.amount = -50;
         r.window = pipeline::PixelWindow{20, 10, 50, 40};
       }},
  };
  for (geom::Orientation o : geom::kAllOrientations) {
    if (o == geom::Orientation::Normal) continue;
    out.push_back({"orientation", [o](S& s, R&) { s.orientation = o; }});
  }
  for (pipeline::OutputSpace space : pipeline::output::ALL_OUTPUT_SPACES) {
    out.push_back({"output space", [space](S& s, R& r) {
                     s.light.exposure = 0.3;
                     r.space = space;
                   }});
  }
  out.push_back({"mask overlay", [](S& s, R& r) {
                   s.masks.push_back(mask_of(9, {part(radial(0.5, 0.5, 0.3))}));
                   pipeline::Overlay::Mask o;
                   o.mask_id = 9;
                   o.rgb = {255, 40, 40};
                   o.overlay_opacity = 50;
                   r.overlay = pipeline::Overlay{o};
                 }});
  out.push_back({"all masks overlay", [](S& s, R& r) {
                   s.masks.push_back(mask_of(10, {part(radial(0.5, 0.5, 0.3))}));
                   s.masks.push_back(mask_of(11, {part(linear(0.0, 0.0, 1.0, 1.0))}));
                   r.overlay = pipeline::Overlay{pipeline::Overlay::AllMasks{{40, 200, 40}, 60, pipeline::MaskView::Color}};
                 }});
  return out;
}

void expect_parity(ctx::Gpu& gpu, const pipeline::SharedImage& src, const pipeline::SourceInfo& info,
                   const std::vector<Case>& table, std::uint64_t w, std::uint64_t h, int largest_allowed = 255) {
  for (const Case& c : table) {
    DevelopSettings s;
    RenderRequest r = box(w, h);
    c.edit(s, r);
    const pipeline::Rendered cpu = pipeline::render(*src, info, s, r);
    const Outcome got = try_render_on(gpu, src, info, s, r, nullptr);
    ASSERT_EQ(got.kind, Outcome::Kind::Rendered) << c.name << ": " << got.reason;
    const Compared cmp = compare(cpu.image, got.rendered->image);
    EXPECT_GE(cmp.within, 0.999) << c.name << ": largest error " << cmp.largest;
    EXPECT_LE(cmp.largest, largest_allowed) << c.name;
    std::printf("  parity %-40s largest error %d, within 1: %.4f\n", c.name, cmp.largest, cmp.within);
  }
}

TEST(GpuRender, ParityOnSyntheticSource) {
  OSPRANE_NEED_GPU(gpu);
  const auto src = synthetic(120, 80);
  pipeline::SourceInfo info;
  info.is_raw = true;
  expect_parity(*gpu, src, info, cases(), 120, 80);
}

TEST(GpuRender, ParityOnChartDng) {
  OSPRANE_NEED_GPU(gpu);
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto bytes = osprane::testing::read_file(data / "dng/tinydng_colorchart.dng");
  const auto loaded = pipeline::load_source(bytes);
  ASSERT_TRUE(loaded) << loaded.error();
  const std::uint64_t w = std::getenv("OSPRANE_GPU_TEST_SMALL") ? 96 : 300;
  expect_parity(*gpu, loaded->image, loaded->info, cases(), w, w * 2 / 3);
}

// ---- the lens maker's model ----

using develop::settings::EmbeddedLens;
using develop::settings::EmbeddedVignette;
using develop::settings::EmbeddedWarp;
using develop::settings::EmbeddedWarpStage;

// A barrel model whose red and blue differ from green (lateral colour) and
// with a tangential pair, off centre; a vignette off centre the other way.
EmbeddedLens maker_lens(bool with_warp, bool with_vignette) {
  EmbeddedLens lens;
  if (with_warp) {
    EmbeddedWarp w;
    w.planes = {{{1.002, -0.06, 0.015, -0.002, 0.001, -0.0015},
                 {1.0, -0.055, 0.012, -0.001, 0.001, -0.0015},
                 {0.997, -0.05, 0.01, 0.0, 0.001, -0.0015}}};
    w.center = {0.53, 0.47};
    w.radius = 0.62;
    lens.warp = w;
  }
  if (with_vignette) {
    EmbeddedVignette v;
    v.k = {0.45, -0.1, 0.08, 0.0, -0.01};
    v.center = {0.46, 0.55};
    v.radius = 0.6;
    lens.vignette = v;
  }
  return lens;
}

void use_profile(DevelopSettings& s, double distortion, double vignetting) {
  s.optics.lens_profile = true;
  s.optics.profile_distortion = distortion;
  s.optics.profile_vignetting = vignetting;
}

std::vector<Case> lens_cases() {
  using S = DevelopSettings;
  using R = RenderRequest;
  std::vector<Case> out = {
      {"maker warp and vignette", [](S& s, R&) { use_profile(s, 100, 100); }},
      {"maker warp doubled, no vignette", [](S& s, R&) { use_profile(s, 200, 0); }},
      {"maker vignette only", [](S& s, R&) { use_profile(s, 0, 150); }},
      {"maker model with manual terms", [](S& s, R&) {
         use_profile(s, 80, 60);
         s.optics.distortion = -20;
         s.optics.vignetting = 30;
         s.optics.ca_red = 40;
         s.geometry.vertical = 15;
       }},
      {"maker model cropped and straightened", [](S& s, R&) {
         use_profile(s, 100, 100);
         s.crop.geometry.rect = geom::Rect{0.05, 0.1, 0.9, 0.95};
         s.crop.geometry.angle = -3.0;
         s.crop.flip_h = true;
       }},
      {"maker model prescaled", [](S& s, R& r) {
         use_profile(s, 100, 100);
         r.width = 40;
         r.height = 27;
       }},
  };
  for (geom::Orientation o : {geom::Orientation::Rotate90, geom::Orientation::Transverse, geom::Orientation::FlipV}) {
    out.push_back({"maker model turned", [o](S& s, R&) {
                     use_profile(s, 100, 100);
                     s.orientation = o;
                   }});
  }
  return out;
}

// Dispatches of one render on this thread.
std::uint64_t dispatches_of(ctx::Gpu& gpu, const pipeline::SharedImage& src, const pipeline::SourceInfo& info,
                            const DevelopSettings& s, const RenderRequest& r) {
  const std::uint64_t before = ctx::thread_dispatches();
  const Outcome got = try_render_on(gpu, src, info, s, r, nullptr);
  EXPECT_EQ(got.kind, Outcome::Kind::Rendered) << got.reason;
  return ctx::thread_dispatches() - before;
}

TEST(GpuRenderLens, MakerModelParityOnSyntheticSource) {
  OSPRANE_NEED_GPU(gpu);
  const auto src = synthetic(120, 80);
  for (const auto& [with_warp, with_vignette] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
    pipeline::SourceInfo info;
    info.is_raw = true;
    info.lens = maker_lens(with_warp, with_vignette);
    SCOPED_TRACE(std::string(with_warp ? "warp " : "") + (with_vignette ? "vignette" : ""));
    expect_parity(*gpu, src, info, lens_cases(), 120, 80, 1);
  }
}

TEST(GpuRenderLens, MakerModelIsSampledOnTheDevice) {
  OSPRANE_NEED_GPU(gpu);
  const auto src = synthetic(96, 64);
  pipeline::SourceInfo info;
  info.is_raw = true;
  info.lens = maker_lens(true, true);
  // A manual barrel term is drawn by the warp kernel: the maker's model
  // takes the same dispatches, where a processor sampling takes one fewer.
  DevelopSettings manual;
  manual.optics.distortion = 30;
  DevelopSettings maker;
  use_profile(maker, 100, 100);
  const std::uint64_t on_device = dispatches_of(*gpu, src, info, manual, box(96, 64));
  EXPECT_EQ(dispatches_of(*gpu, src, info, maker, box(96, 64)), on_device);
  DevelopSettings vignette_only;
  use_profile(vignette_only, 0, 100);
  EXPECT_EQ(dispatches_of(*gpu, src, info, vignette_only, box(96, 64)), on_device);

  // A staged model keeps the processor's double-precision sampling, and
  // still matches it.
  EmbeddedWarpStage stage;
  for (auto& plane : stage.planes) {
    plane = {};
    plane[0] = 1.0;
    plane[2] = -0.04;
    plane[4] = 0.01;
    plane[18] = 2.0;
  }
  stage.center = {0.5, 0.5};
  stage.radius = 0.6;
  pipeline::SourceInfo staged = info;
  staged.lens->stages[0] = stage;
  EXPECT_EQ(dispatches_of(*gpu, src, staged, maker, box(96, 64)), on_device - 1);
  expect_parity(*gpu, src, staged, {{"staged model", [](DevelopSettings& s, RenderRequest&) { use_profile(s, 100, 100); }}},
                96, 64, 1);
}

// A raw file from our own DNG writer whose opcode list carries the lens
// maker's distortion and vignetting, loaded as the library loads photos.
TEST(GpuRenderLens, MakerModelParityOnWrittenDng) {
  OSPRANE_NEED_GPU(gpu);
  engine::file_fixtures::DngSpec spec;
  spec.width = 360;
  spec.height = 240;
  spec.orientation = geom::Orientation::Rotate270;
  spec.list3 = {raw::opcodes::WarpRectilinear{{{1.0, -0.06, 0.012, -0.001, 0.0008, -0.0005},
                                               {1.0, -0.058, 0.011, -0.001, 0.0008, -0.0005},
                                               {1.0, -0.055, 0.01, -0.001, 0.0008, -0.0005}},
                                              0.52,
                                              0.48},
                raw::opcodes::FixVignetteRadial{{0.35, 0.12, -0.03, 0.0, 0.0}, 0.5, 0.5}};
  const auto loaded = engine::files::load_bytes(engine::file_fixtures::dng_file(spec), 360);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->second.lens && loaded->second.lens->warp && loaded->second.lens->vignette);
  const auto src = std::make_shared<const Image<Rgb>>(loaded->first);
  const std::uint64_t w = std::getenv("OSPRANE_GPU_TEST_SMALL") ? 96 : 240;
  expect_parity(*gpu, src, loaded->second, lens_cases(), w, w * 3 / 2, 1);
}

// A lens profile from the installed lens database (a wide zoom at its
// widest, strong barrel distortion and vignetting) on the colour chart.
TEST(GpuRenderLens, DatabaseProfileParityOnChartDng) {
  OSPRANE_NEED_GPU(gpu);
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const std::filesystem::path dir = "/usr/share/lensfun/version_1";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "the lens database (liblensfun-data-v1) is not installed";
  const auto db = lensdb::LensDb::load_dir(dir);
  ASSERT_TRUE(db);
  const lensdb::Profile* profile = db->db.find_lens("Canon", "EF-S18-55mm f/3.5-5.6 IS II", nullptr);
  ASSERT_NE(profile, nullptr);
  const auto bytes = osprane::testing::read_file(data / "dng/tinydng_colorchart.dng");
  const auto source = pipeline::load_source(bytes);
  ASSERT_TRUE(source) << source.error();
  lensdb::ShotInfo shot;
  shot.focal = 18.0;
  shot.aperture = 3.5;
  shot.crop_factor = 1.6;
  shot.width = static_cast<double>(source->image->width);
  shot.height = static_cast<double>(source->image->height);
  const auto lens = profile->correction(shot);
  ASSERT_TRUE(lens && lens->warp && lens->vignette);
  pipeline::SourceInfo info = source->info;
  info.lens = *lens;
  const std::uint64_t w = std::getenv("OSPRANE_GPU_TEST_SMALL") ? 96 : 300;
  expect_parity(*gpu, source->image, info, lens_cases(), w, w * 2 / 3, 1);
}

// ---- edge cases ----

pipeline::SharedImage flat(std::size_t w, std::size_t h, Rgb v) {
  return std::make_shared<Image<Rgb>>(raster::from_fn(w, h, [&](std::size_t, std::size_t) { return v; }));
}

TEST(GpuRenderEdges, OrientationMapsMatchTheProcessor) {
  const auto src = synthetic(3, 2);
  for (geom::Orientation o : geom::kAllOrientations) {
    const Image<Rgb> want = raster::oriented(*src, o);
    const auto m = orient_map(o, 3, 2);
    for (std::size_t y = 0; y < want.height; ++y) {
      for (std::size_t x = 0; x < want.width; ++x) {
        const auto sx = m[0] * std::int64_t(x) + m[1] * std::int64_t(y) + m[2];
        const auto sy = m[3] * std::int64_t(x) + m[4] * std::int64_t(y) + m[5];
        ASSERT_TRUE(sx >= 0 && sx < 3 && sy >= 0 && sy < 2);
        EXPECT_EQ(want.at(x, y), src->at(std::size_t(sx), std::size_t(sy))) << int(o) << " " << x << "," << y;
      }
    }
  }
  // Transpose: (x, y) reads (y, x); Transverse: (2 - y, 1 - x).
  EXPECT_EQ(orient_map(geom::Orientation::Transpose, 3, 2), (std::array<std::int32_t, 6>{0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(orient_map(geom::Orientation::Transverse, 3, 2), (std::array<std::int32_t, 6>{0, -1, 2, -1, 0, 1}));
}

TEST(GpuRenderEdges, BlackResultsFromSizeUp) {
  OSPRANE_NEED_GPU(gpu);
  DevelopSettings s;
  pipeline::SourceInfo info;
  const auto small = try_render_on(*gpu, flat(63, 64, {0, 0, 0}), info, s, box(63, 64), nullptr);
  ASSERT_EQ(small.kind, Outcome::Kind::Rendered) << small.reason;
  EXPECT_EQ(small.rendered->image.pixels[0], (raster::Rgba8{0, 0, 0, 255}));
  const auto big = try_render_on(*gpu, flat(64, 64, {0, 0, 0}), info, s, box(64, 64), nullptr);
  ASSERT_EQ(big.kind, Outcome::Kind::Fallback);
  EXPECT_EQ(big.reason, "GPU render: the GPU result is entirely black; rendering it on the CPU to be sure");
  EXPECT_EQ(last_fallback(), big.reason);
  // A success leaves the last fallback alone.
  ASSERT_EQ(try_render_on(*gpu, synthetic(40, 30), info, s, box(40, 30), nullptr).kind, Outcome::Kind::Rendered);
  EXPECT_EQ(last_fallback(), big.reason);
}

TEST(GpuRenderEdges, NonFiniteSourcePixels) {
  OSPRANE_NEED_GPU(gpu);
  auto img = std::make_shared<Image<Rgb>>(*synthetic(24, 16));
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  img->pixels[5] = {nan, 0.2f, 0.1f};
  img->pixels[40] = {inf, inf, inf};
  img->pixels[77] = {-inf, -1.0f, nan};
  DevelopSettings s;
  s.effects.dehaze = 30;
  s.effects.clarity = 40;
  s.detail.nr_color = 40;
  s.masks.push_back(mask_of(1, {part(radial(0.5, 0.5, 0.4))}));
  const auto got = try_render_on(*gpu, img, {}, s, box(24, 16), nullptr);
  ASSERT_EQ(got.kind, Outcome::Kind::Rendered) << got.reason;
  EXPECT_EQ(got.rendered->image.pixels[40][3], 255);
}

TEST(GpuRenderEdges, StageReuseAndEviction) {
  OSPRANE_NEED_GPU(gpu);
  const auto src = synthetic(64, 48);
  pipeline::SourceInfo info;
  info.is_raw = true;
  DevelopSettings s;
  s.effects.clarity = 30;
  s.light.shadows = 40;
  pipeline::StageCache cache(1ull << 30);
  EXPECT_EQ(stage_bytes(cache), 0u);
  EXPECT_EQ(peek_stages(cache), nullptr);  // asking never makes the slot

  const auto count = [&](const DevelopSettings& settings, const RenderRequest& r) {
    const std::uint64_t before = ctx::thread_dispatches();
    const auto got = try_render_on(*gpu, src, info, settings, r, &cache);
    EXPECT_EQ(got.kind, Outcome::Kind::Rendered) << got.reason;
    return ctx::thread_dispatches() - before;
  };
  const std::uint64_t first = count(s, box(64, 48));
  auto stages = peek_stages(cache);
  ASSERT_NE(stages, nullptr);
  EXPECT_EQ(stages->size(), 1u);
  EXPECT_GT(stage_bytes(cache), 0u);
  const auto key = pipeline::plan(*src, info, *s.effective(), box(64, 48)).sample_key;
  const auto entry = stages->lookup(key, src);
  ASSERT_TRUE(entry);
  // The same request again: only the finish dispatch runs.
  EXPECT_EQ(count(s, box(64, 48)), 1u);
  EXPECT_LT(1u, first);
  // Another finish-stage setting rebuilds nothing either.
  DevelopSettings toned = s;
  toned.light.exposure = 0.5;
  EXPECT_EQ(count(toned, box(64, 48)), 1u);
  // Another white balance reuses the sampled image and rebuilds the rest.
  DevelopSettings warm = s;
  warm.wb.mode = develop::settings::WbMode::Custom;
  warm.wb.temp = 4000;
  const std::uint64_t rebuilt = count(warm, box(64, 48));
  EXPECT_GT(rebuilt, 1u);
  const auto warm_entry = stages->lookup(key, src);
  ASSERT_TRUE(warm_entry);
  EXPECT_EQ(warm_entry->sampled, entry->sampled);
  EXPECT_NE(warm_entry->linear, entry->linear);
  // Other sampling keys: a second entry, then the oldest goes.
  count(s, box(32, 24));
  EXPECT_EQ(stages->size(), 2u);
  EXPECT_TRUE(stages->lookup(key, src));
  count(s, box(48, 36));
  EXPECT_EQ(stages->size(), 2u);
  EXPECT_FALSE(stages->lookup(key, src));
  stages->clear();
  EXPECT_EQ(stages->size(), 0u);
  EXPECT_EQ(stage_bytes(cache), 0u);
}

TEST(GpuRenderEdges, OutputTooLargeForTheDevice) {
  OSPRANE_NEED_GPU(shared);
  // The software driver's own cap is 128 MiB, so the cap here is lower.
  setenv("OSPRANE_GPU_LIMITS", "64mib", 1);
  auto made = ctx::Gpu::create(backend::kCompiled, true);
  unsetenv("OSPRANE_GPU_LIMITS");
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ((*made)->largest_buffer(), 64ull << 20);
  const std::uint64_t before = ctx::allocated_bytes();
  const auto got = try_render_on(**made, flat(8, 8, {0.2f, 0.2f, 0.2f}), {}, DevelopSettings{}, box(2400, 2400), nullptr);
  ASSERT_EQ(got.kind, Outcome::Kind::Fallback);
  // 12 × 2400 × 2400 bytes are 65.9 MiB, rounded up.
  EXPECT_EQ(got.reason, "GPU render: 2400×2400 needs 66 MiB buffers, over the device's 64 MiB storage-buffer limit");
  EXPECT_EQ(ctx::allocated_bytes(), before);  // nothing was uploaded
}

TEST(GpuRenderEdges, CoverageMaskMatchesThePerPixelTest) {
  DevelopSettings s;
  s.optics.distortion = -60;
  s.geometry.vertical = 40;
  s.geometry.rotate = 7;
  const auto f = pipeline::geometry::Frame::with_lens(33, 20, s, true, nullptr);
  ASSERT_TRUE(f.warp);
  const auto sp = f.sample_plan(33, 20, 33, 20);
  const auto words = coverage_mask(*f.warp, sp.map, 33, 20);
  ASSERT_EQ(words.size(), 2u * 20);
  std::size_t covered = 0;
  for (std::size_t y = 0; y < 20; ++y) {
    EXPECT_EQ(words[y * 2 + 1] & ~1u, 0u);  // the second word holds one pixel
    for (std::size_t x = 0; x < 33; ++x) {
      const bool bit = (words[y * 2 + x / 32] >> (x % 32)) & 1u;
      EXPECT_EQ(bit, f.warp->covers(sp.map, double(x), double(y))) << x << "," << y;
      covered += bit;
    }
  }
  EXPECT_GT(covered, 0u);
  EXPECT_LT(covered, 33u * 20);
}

TEST(GpuRenderEdges, ForeignExtensionIsReplaced) {
  pipeline::StageCache cache(1);
  (void)cache.extension<int>();
  EXPECT_EQ(peek_stages(cache), nullptr);
  EXPECT_NE(stages_of(cache), nullptr);
  EXPECT_NE(peek_stages(cache), nullptr);
}

TEST(GpuRenderEdges, OutOfMemoryEmptiesThePoolAndKeepsTheGpu) {
  OSPRANE_NEED_GPU(gpu);
  const auto src = synthetic(40, 30);
  pipeline::StageCache cache(1ull << 30);
  ASSERT_EQ(try_render_on(*gpu, src, {}, DevelopSettings{}, box(40, 30), &cache).kind, Outcome::Kind::Rendered);
  const auto got = try_render_on(*gpu, src, {}, DevelopSettings{}, box(40, 30), &cache, [](ctx::Gpu&) {
    ctx::fail(ctx::FailureKind::OutOfMemory, "out of device memory: injected");
  });
  ASSERT_EQ(got.kind, Outcome::Kind::Fallback);
  EXPECT_EQ(got.reason, "GPU render: out of device memory: injected");
  EXPECT_TRUE(gpu->pool_sizes().empty());
  EXPECT_TRUE(enabled());
  EXPECT_EQ(stages_of(cache)->size(), 0u);  // a failed render's stages are not kept
  EXPECT_EQ(try_render_on(*gpu, src, {}, DevelopSettings{}, box(40, 30), &cache).kind, Outcome::Kind::Rendered);
}

TEST(GpuRenderEdges, FailedRenderStoresNothing) {
  OSPRANE_NEED_GPU(gpu);
  const auto src = synthetic(40, 30);
  pipeline::StageCache cache(1ull << 30);
  const auto got = try_render_on(*gpu, src, {}, DevelopSettings{}, box(40, 30), &cache, [](ctx::Gpu&) {
    ctx::fail(ctx::FailureKind::Suspect, "injected");
  });
  ASSERT_EQ(got.kind, Outcome::Kind::Fallback);
  // The skipped dispatches left stale buffers: nothing of them may be reused.
  EXPECT_EQ(stages_of(cache)->size(), 0u);
  const auto again = try_render_on(*gpu, src, {}, DevelopSettings{}, box(40, 30), &cache);
  ASSERT_EQ(again.kind, Outcome::Kind::Rendered);
  const auto cpu = pipeline::render(*src, {}, DevelopSettings{}, box(40, 30));
  EXPECT_GE(compare(cpu.image, again.rendered->image).within, 0.999);
}

TEST(GpuRenderEdges, LargeSourceSharedUploadIsDroppedAfterAFailure) {
  OSPRANE_NEED_GPU(gpu);
  if (std::getenv("OSPRANE_GPU_TEST_SMALL")) GTEST_SKIP() << "a 100 MB source is too slow under the validation layer";
  const auto src = flat(4097, 2048, {0.2f, 0.2f, 0.2f});
  pipeline::StageCache a(1ull << 30), b(1ull << 30);
  ASSERT_EQ(try_render_on(*gpu, src, {}, DevelopSettings{}, box(64, 32), &a).kind, Outcome::Kind::Rendered);
  EXPECT_EQ(shared_source_bytes(), 12ull * 4097 * 2048);
  EXPECT_EQ(try_render_on(*gpu, src, {}, DevelopSettings{}, box(64, 32), &b).kind, Outcome::Kind::Rendered);
  release_shared_source();
  EXPECT_EQ(shared_source_bytes(), 0u);
  const auto got = try_render_on(*gpu, src, {}, DevelopSettings{}, box(64, 32), &a, [](ctx::Gpu&) {
    ctx::fail(ctx::FailureKind::OutOfMemory, "out of device memory: injected");
  });
  ASSERT_EQ(got.kind, Outcome::Kind::Fallback);
  EXPECT_EQ(shared_source_bytes(), 0u);
}

TEST(GpuRenderEdges, OutputGammaEncodesFromTheSrgbValue) {
  OSPRANE_NEED_GPU(gpu);
  // A tone table that maps every luminance to 0.21404 (sRGB 0.5) and an
  // identity output: the gamma-1.8 curve gives 0.21404^(1/1.8) = 0.4247.
  pipeline::finish::FinishParams p;
  p.tone.table.assign(pipeline::tone::TONE_N, 0.21404f);
  p.output = {color::Mat3F{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0.2627f, 0.678f, 0.0593f},
              pipeline::output::OutputTrc::gamma(1.8f)};
  const params::FinishBlock fb = params::finish_block(p, 1, 1, {}, 0, {});
  ctx::RenderScope scope(*gpu);
  Cx cx(*gpu);
  const std::vector<float> rgb = {0.18f, 0.18f, 0.18f}, l = {0.0f};
  Buf img = gpu->upload(std::span(reinterpret_cast<const std::uint32_t*>(rgb.data()), 3));
  Buf log_l = gpu->upload(std::span(reinterpret_cast<const std::uint32_t*>(l.data()), 1));
  Buf aux = gpu->upload(std::span(reinterpret_cast<const std::uint32_t*>(fb.aux.data()), fb.aux.size()));
  Buf out = cx.zeroed(1);
  cx.run("main_k", fb.block, {&img, &log_l, &log_l, nullptr, nullptr, nullptr, nullptr, &aux, &out}, {1, 1, 1});
  const auto px = cx.read<std::uint32_t>(out, 1);
  EXPECT_EQ(px[0], 108u | (108u << 8) | (108u << 16) | (255u << 24));
}

TEST(GpuRenderEdges, ThreadsRenderingAtOnceMatchOneThread) {
  OSPRANE_NEED_GPU(gpu);
  const auto src = synthetic(64, 48);
  pipeline::StageCache cache(1ull << 30);
  std::vector<DevelopSettings> variants(8);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    variants[i].light.exposure = 0.1 * static_cast<double>(i);
    variants[i].effects.clarity = 10.0 * static_cast<double>(i);
    variants[i].detail.nr_luminance = i % 2 ? 30.0 : 0.0;
  }
  std::vector<Image<raster::Rgba8>> alone;
  for (const auto& v : variants) {
    const auto got = try_render_on(*gpu, src, {}, v, box(64, 48), nullptr);
    ASSERT_EQ(got.kind, Outcome::Kind::Rendered) << got.reason;
    alone.push_back(got.rendered->image);
  }
  std::vector<std::optional<Outcome>> together(variants.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < variants.size(); ++i)
    threads.emplace_back([&, i] { together[i] = try_render_on(*gpu, src, {}, variants[i], box(64, 48), &cache); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    ASSERT_EQ(together[i]->kind, Outcome::Kind::Rendered) << together[i]->reason;
    EXPECT_EQ(together[i]->rendered->image.pixels, alone[i].pixels) << i;
  }
}

}  // namespace
}  // namespace osprane::gpu::render
