#include "pipeline/render.h"

#include <cmath>

#include <gtest/gtest.h>

#include "develop/local/mask.h"
#include "pipeline/visualize.h"

namespace osprane::pipeline {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::Mask;
using develop::settings::MaskComponent;
using raster::Image;
using raster::Rgb;
using visualize::MaskView;

// A 3:2 picture with smooth colour and brightness changes and a few edges.
SharedImage test_source(std::size_t w = 96, std::size_t h = 64) {
  auto img = std::make_shared<Image<Rgb>>(raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    const float u = static_cast<float>(x) / static_cast<float>(w), v = static_cast<float>(y) / static_cast<float>(h);
    const float edge = ((x / 12 + y / 12) % 2 == 0) ? 1.0f : 0.6f;
    return Rgb{0.05f + 0.5f * u * edge, 0.05f + 0.4f * v * edge, 0.08f + 0.3f * (1.0f - u) * edge};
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

Mask radial_mask(std::uint32_t id, bool visible = true) {
  Mask m;
  m.id = id;
  m.visible = visible;
  develop::settings::mask_kind::Radial radial;
  radial.center = {0.5, 0.5};
  radial.rx = 0.3;
  radial.ry = 0.2;
  radial.feather = 50.0;
  m.components.push_back(MaskComponent{std::nullopt, develop::settings::MaskOp::Add, false, {radial}});
  m.adjust.exposure = 1.0;
  return m;
}

// ---- records ---------------------------------------------------------------

TEST(RenderRecords, PixelWindowClamp) {
  EXPECT_EQ(PixelWindow::clamped({10, 10, 0, 0}, 5, 5), (PixelWindow{4, 4, 1, 1}));
  EXPECT_EQ(PixelWindow::clamped({0, 0, 100, 100}, 0, 0), (PixelWindow{0, 0, 1, 1}));
  EXPECT_EQ(PixelWindow::clamped({2, 1, 100, 2}, 5, 5), (PixelWindow{2, 1, 3, 2}));
}

TEST(RenderRecords, MaskViewNamesAndCycle) {
  EXPECT_FALSE(visualize::parse_mask_view("Color"));
  EXPECT_FALSE(visualize::parse_mask_view("colour"));
  EXPECT_EQ(visualize::parse_mask_view("whiteOnBlack"), MaskView::WhiteOnBlack);
  EXPECT_EQ(visualize::next_mask_view(MaskView::WhiteOnBlack), MaskView::Color);
  MaskView v = MaskView::Color;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(visualize::parse_mask_view(visualize::mask_view_name(v)), v);
    v = visualize::next_mask_view(v);
  }
  EXPECT_EQ(v, MaskView::Color);
}

TEST(RenderRecords, OverlayKeys) {
  const Overlay::Mask mask{{10, 20, 30}, 250, MaskView::ImageOnWhite, 7};
  Overlay::Mask capped = mask;
  capped.overlay_opacity = 100;
  EXPECT_EQ(Overlay{mask}.key(), Overlay{capped}.key());
  EXPECT_EQ(Overlay{mask}.key(), (std::uint64_t{3} << 60) | (std::uint64_t{100} << 44) |
                                     (std::uint64_t{0x0a141e} << 20) | (std::uint64_t{3} << 16) | 7);
  const Overlay::AllMasks all{{10, 20, 30}, 100, MaskView::ImageOnWhite};
  EXPECT_EQ(Overlay{all}.key() >> 60, 5u);
  EXPECT_EQ(Overlay{all}.key() & 0xffff, 0u);
  EXPECT_EQ(Overlay{mask}.key() & ~(std::uint64_t{0xf} << 60) & ~std::uint64_t{0xffff},
            Overlay{all}.key() & ~(std::uint64_t{0xf} << 60));
  const std::vector<Overlay> distinct = {Overlay{},
                                         Overlay{Overlay::PointColor{0}},
                                         Overlay{Overlay::PointColor{3}},
                                         Overlay{Overlay::Spots{0}},
                                         Overlay{Overlay::Spots{100}},
                                         Overlay{Overlay::HdrRange{}},
                                         Overlay{mask},
                                         Overlay{all}};
  for (std::size_t i = 0; i < distinct.size(); ++i)
    for (std::size_t j = i + 1; j < distinct.size(); ++j) EXPECT_NE(distinct[i].key(), distinct[j].key());
  EXPECT_EQ(Overlay{}.key(), 0u);
  EXPECT_EQ(Overlay{Overlay::HdrRange{}}.key(), 0x4000u);
}

TEST(RenderRecords, OverlayFindsMaskWithComponents) {
  DevelopSettings s;
  Mask empty;
  empty.id = 4;
  s.masks.push_back(empty);
  s.masks.push_back(radial_mask(4, false));
  s.masks.push_back(radial_mask(70000));
  const Overlay o{Overlay::Mask{{}, 50, MaskView::Color, 4}};
  ASSERT_NE(o.mask(s), nullptr);
  EXPECT_EQ(o.mask(s), &s.masks[1]);  // hidden, but it has components
  const Overlay high{Overlay::Mask{{}, 50, MaskView::Color, static_cast<std::uint16_t>(70000 & 0xffff)}};
  EXPECT_EQ(high.mask(s), nullptr);
  EXPECT_EQ(Overlay{Overlay::AllMasks{}}.mask(s), nullptr);
}

TEST(RenderRecords, PointColorOverlayClearsShiftsOnlyWhenNeeded) {
  DevelopSettings s;
  s.point_colors.resize(2);
  s.point_colors[1].hue_shift = 20.0;
  s.point_colors[1].variance = 5.0;
  {
    develop::settings::SettingsView v(s);
    visualize::adjust_settings(Overlay{Overlay::PointColor{5}}, v);
    EXPECT_FALSE(v.is_copy());
    visualize::adjust_settings(Overlay{Overlay::PointColor{0}}, v);
    EXPECT_FALSE(v.is_copy());
  }
  develop::settings::SettingsView v(s);
  visualize::adjust_settings(Overlay{Overlay::PointColor{1}}, v);
  ASSERT_TRUE(v.is_copy());
  EXPECT_EQ(v->point_colors[1].hue_shift, 0.0);
  EXPECT_EQ(v->point_colors[1].variance, 0.0);
  EXPECT_EQ(v->point_colors[1].hue, s.point_colors[1].hue);
  EXPECT_EQ(s.point_colors[1].hue_shift, 20.0);
}

// ---- plan ------------------------------------------------------------------

TEST(RenderPlan, FitsTheBoxToTheFrame) {
  const auto src = test_source(90, 60);
  const DevelopSettings neutral;
  struct Case {
    std::uint64_t w, h, ew, eh;
  };
  const Case cases[] = {{1000, 1000, 1000, 667}, {1500, 1000, 1500, 1000}, {1501, 1000, 1501, 1000},
                        {0, 0, 1, 1},            {30, 1000, 30, 20}};
  for (const Case& c : cases) {
    const Plan p = plan(*src, {}, neutral, box(c.w, c.h));
    EXPECT_EQ(p.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.eh) << c.w << "x" << c.h;
  }
  RenderRequest window = box(300, 200);
  window.window = PixelWindow{0, 0, 0, 0};
  const Plan one = plan(*src, {}, neutral, window);
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
}

// A source decoded smaller than the photo (512 x 382 for 2592 x 1936) has
// rounded sides; the box sized from the full photo (480 x 359) is kept,
// while a box of another shape is still fitted.
TEST(RenderPlan, ReducedSourceKeepsTheBoxOfTheFullPhoto) {
  const auto src = test_source(512, 382);
  const DevelopSettings neutral;
  SourceInfo reduced;
  reduced.full_long_side = 2592;
  struct Case {
    bool reduced;
    std::uint64_t w, h, ew, eh;
  };
  const Case cases[] = {{true, 480, 359, 480, 359},  {false, 480, 359, 480, 358}, {true, 480, 400, 480, 358},
                        {true, 2048, 1530, 2048, 1530}, {true, 512, 382, 512, 382},  {true, 359, 480, 359, 268}};
  for (const Case& c : cases) {
    const Plan p = plan(*src, c.reduced ? reduced : SourceInfo{}, neutral, box(c.w, c.h));
    EXPECT_EQ(p.width, c.ew) << c.reduced << " " << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.eh) << c.reduced << " " << c.w << "x" << c.h;
  }
}

TEST(RenderPlan, KeysFollowWhatEachStageReads) {
  const auto src = test_source();
  DevelopSettings base;
  develop::settings::Spot spot;
  spot.points = {{0.3, 0.3}};
  spot.source_offset = geom::Point{0.1, 0.0};
  base.spots.push_back(spot);
  const Plan p0 = plan(*src, {}, base, box(96, 64));

  DevelopSettings curve = base;
  curve.curve.master = {{0.0, 0.0}, {0.5, 0.6}, {1.0, 1.0}};
  curve.light.contrast = 30.0;
  const Plan p1 = plan(*src, {}, curve, box(96, 64));
  EXPECT_EQ(p1.sample_key, p0.sample_key);
  EXPECT_EQ(p1.lin_key, p0.lin_key);
  EXPECT_EQ(p1.nr_key, p0.nr_key);

  DevelopSettings nr = base;
  nr.detail.nr_luminance = 40.0;
  const Plan p2 = plan(*src, {}, nr, box(96, 64));
  EXPECT_EQ(p2.sample_key, p0.sample_key);
  EXPECT_EQ(p2.lin_key, p0.lin_key);
  EXPECT_NE(p2.nr_key, p0.nr_key);

  DevelopSettings contrast_nr = base;
  contrast_nr.detail.nr_contrast = 40.0;  // not read by the processor noise reduction
  EXPECT_EQ(plan(*src, {}, contrast_nr, box(96, 64)).nr_key, p0.nr_key);

  DevelopSettings moved = base;
  moved.spots[0].points = {{0.6, 0.4}};
  const Plan p3 = plan(*src, {}, moved, box(96, 64));
  EXPECT_EQ(p3.sample_key, p0.sample_key);
  EXPECT_NE(p3.lin_key, p0.lin_key);
  EXPECT_NE(p3.nr_key, p0.nr_key);

  DevelopSettings cropped = base;
  cropped.crop.geometry.rect = {0.1, 0.1, 0.9, 0.9};
  const Plan p4 = plan(*src, {}, cropped, box(96, 64));
  EXPECT_NE(p4.sample_key, p0.sample_key);
  EXPECT_NE(p4.lin_key, p0.lin_key);
  EXPECT_NE(p4.nr_key, p0.nr_key);

  // The same inputs plan the same keys.
  const Plan again = plan(*src, {}, base, box(96, 64));
  EXPECT_EQ(again.sample_key, p0.sample_key);
  EXPECT_EQ(again.nr_key, p0.nr_key);
}

TEST(RenderPlan, WindowWithSpotReadsALargerWindowOnlyFor8Bit) {
  const auto src = test_source();
  DevelopSettings s;
  develop::settings::Spot spot;
  spot.points = {{0.5, 0.5}};
  spot.size = 0.03;
  spot.source_offset = geom::Point{0.3, 0.0};
  s.spots.push_back(spot);
  RenderRequest r = box(960, 640);
  r.window = PixelWindow{440, 300, 40, 40};
  const Plan p = plan(*src, {}, s, r);
  ASSERT_TRUE(p.crop.has_value());
  EXPECT_GT(p.width, 40u);
  EXPECT_EQ(p.crop->width, 40u);
  EXPECT_TRUE(p.frame.view.has_value());
  r.kind = RenderKind::Rgb16;
  const Plan deep = plan(*src, {}, s, r);
  EXPECT_FALSE(deep.crop.has_value());
  EXPECT_EQ(deep.width, 40u);
}

TEST(RenderPlan, RedEyeTermsClampTheirSliders) {
  const auto src = test_source();
  DevelopSettings s;
  develop::settings::RedEye eye;
  eye.center = {0.5, 0.5};
  eye.rx = 0.05;
  eye.ry = 0.05;
  eye.pupil_size = 200.0;
  eye.darken = -5.0;
  s.red_eye.push_back(eye);
  DevelopSettings capped = s;
  capped.red_eye[0].pupil_size = 100.0;
  const Plan p = plan(*src, {}, s, box(96, 64));
  const Plan q = plan(*src, {}, capped, box(96, 64));
  ASSERT_EQ(p.eyes.size(), 1u);
  EXPECT_EQ(p.eyes[0].darken, 0.0f);
  EXPECT_EQ(p.eyes[0].r, q.eyes[0].r);
  EXPECT_GE(p.eyes[0].r, 0.5f);
}

TEST(RenderPlan, LateralCaOnlyWithTheOpticsSectionOn) {
  const auto src = test_source();
  DevelopSettings s;
  s.optics.remove_ca = true;
  s.set_section_enabled("optics", false);
  const Plan p = plan(*src, {}, s, box(96, 64));
  EXPECT_FALSE(p.frame.warp.has_value());
}

// ---- stage cache -----------------------------------------------------------

CacheEntry entry(std::uint64_t key, const SharedImage& source, SharedImage linear = nullptr) {
  if (!linear) linear = std::make_shared<const Image<Rgb>>(raster::from_fn(4, 2, [](auto, auto) { return Rgb{}; }));
  return CacheEntry{prepare::Planes::fresh(1, 2), source, linear, key, 9, nullptr};
}

TEST(StageCacheTest, KeepsTheMostRecentlyUsedEntries) {
  const auto a = test_source(8, 8);
  StageCache cache(2);
  cache.store(entry(1, a));
  cache.store(entry(2, a));
  cache.store(entry(3, a));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_FALSE(cache.lookup(1, a));
  ASSERT_TRUE(cache.lookup(2, a));
  cache.store(entry(2, a));  // a hit stores again: 3 is now the oldest
  cache.store(entry(4, a));
  EXPECT_TRUE(cache.lookup(2, a));
  EXPECT_FALSE(cache.lookup(3, a));
  cache.store(entry(4, a));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(StageCacheTest, SourceIdentityIsTheAllocation) {
  const auto a = test_source(8, 8);
  const auto copy = std::make_shared<const Image<Rgb>>(*a);
  StageCache cache(4);
  cache.store(entry(1, a));
  EXPECT_FALSE(cache.lookup(1, copy));
  cache.store(entry(1, copy));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(StageCacheTest, BytesCountSharedImagesOnceAndClearEmpties) {
  const auto a = test_source(8, 8);
  StageCache cache(4);
  EXPECT_EQ(cache.bytes(), 0u);
  const auto linear = std::make_shared<const Image<Rgb>>(raster::from_fn(4, 2, [](auto, auto) { return Rgb{}; }));
  cache.store(entry(1, a, linear));
  cache.store(entry(2, a, linear));
  EXPECT_EQ(cache.bytes(), 8u * 12u);
  EXPECT_EQ(cache.peek_extension<int>(), nullptr);
  const auto ext = cache.extension<int>();
  EXPECT_EQ(cache.extension<int>(), ext);
  EXPECT_EQ(cache.peek_extension<double>(), nullptr);
  EXPECT_EQ(cache.peek_extension<int>(), ext);
  cache.clear();
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.peek_extension<int>(), nullptr);
}

// ---- driver ----------------------------------------------------------------

TEST(RenderDriver, CachedAndUncachedRendersAgree) {
  const auto src = test_source();
  DevelopSettings s;
  s.light.exposure = 0.3;
  s.effects.clarity = 30.0;
  s.detail.nr_luminance = 20.0;
  s.masks.push_back(radial_mask(1));
  StageCache cache(2);
  const Rendered plain = render(*src, {}, s, box(96, 64));
  const Rendered cached = render_cached(src, {}, s, box(96, 64), cache);
  EXPECT_EQ(plain.image, cached.image);
  EXPECT_EQ(plain.histogram, cached.histogram);
  const Rendered hit = render_cached(src, {}, s, box(96, 64), cache);
  EXPECT_EQ(hit.image, plain.image);
}

TEST(RenderDriver, FinishOnlyEditReusesTheCache) {
  const auto src = test_source();
  DevelopSettings s;
  s.detail.nr_luminance = 20.0;
  StageCache cache(2);
  const Rendered first = render_cached(src, {}, s, box(96, 64), cache);
  const std::uint64_t bytes = cache.bytes();
  EXPECT_GT(bytes, 0u);
  DevelopSettings curve = s;
  curve.curve.master = {{0.0, 0.0}, {0.4, 0.6}, {1.0, 1.0}};
  const Rendered second = render_cached(src, {}, curve, box(96, 64), cache);
  EXPECT_EQ(cache.bytes(), bytes);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(second.image, first.image);
  EXPECT_EQ(second.image, render(*src, {}, curve, box(96, 64)).image);

  // The same content in another allocation is another source.
  const auto copy = std::make_shared<const Image<Rgb>>(*src);
  render_cached(copy, {}, curve, box(96, 64), cache);
  EXPECT_EQ(cache.size(), 2u);

  // A noise-reduction change renders like an uncached render.
  DevelopSettings nr = curve;
  nr.detail.nr_luminance = 60.0;
  RenderRequest inexact = box(96, 64);
  const Rendered nr_cached = render_cached(src, {}, nr, inexact, cache);
  EXPECT_EQ(nr_cached.image.width, 96u);
}

TEST(RenderDriver, KindsAndDeepViews) {
  const auto src = test_source();
  DevelopSettings s;
  s.hdr.enabled = true;
  s.hdr.sdr_brightness = 50.0;
  for (RenderKind kind : {RenderKind::Rgb16, RenderKind::Float, RenderKind::FloatHdr}) {
    RenderRequest r = box(48, 32);
    r.kind = kind;
    const Rendered out = render(*src, {}, s, r);
    ASSERT_TRUE(out.deep.has_value());
    EXPECT_EQ(out.image, out.deep->to_rgba8());
    EXPECT_EQ(out.histogram, raster::Histogram::of_srgb8(out.image));
  }
  RenderRequest hdr;
  hdr.kind = RenderKind::FloatHdr;
  EXPECT_FALSE(settings_for(s, hdr).is_copy());
  const auto sdr = settings_for(s, RenderRequest{});
  EXPECT_TRUE(sdr.is_copy());
  EXPECT_FALSE(sdr->hdr.enabled);
}

TEST(RenderDriver, OverlaysDrawTheMasksTheyName) {
  const auto src = test_source();
  DevelopSettings s;
  s.masks.push_back(radial_mask(3));
  RenderRequest r = box(96, 64);
  const Rendered plain = render(*src, {}, s, r);
  r.overlay = Overlay{Overlay::Mask{{255, 0, 0}, 100, MaskView::WhiteOnBlack, 3}};
  const Rendered shown = render(*src, {}, s, r);
  EXPECT_EQ(shown.histogram, plain.histogram);  // taken before the overlay
  const auto& centre = shown.image.at(48, 32);
  EXPECT_EQ(centre[0], centre[1]);
  EXPECT_GT(centre[0], 200);
  EXPECT_EQ(shown.image.at(0, 0)[0], 0);
  r.overlay = Overlay{Overlay::Mask{{255, 0, 0}, 100, MaskView::WhiteOnBlack, 9}};
  EXPECT_EQ(render(*src, {}, s, r).image, plain.image);  // no such mask: nothing drawn
  r.overlay = Overlay{Overlay::AllMasks{{255, 0, 0}, 100, MaskView::WhiteOnBlack}};
  EXPECT_EQ(render(*src, {}, s, r).image, shown.image);
  r.overlay = Overlay{Overlay::HdrRange{}};
  EXPECT_EQ(render(*src, {}, s, r).image, plain.image);  // HDR off: unchanged
  s.hdr.enabled = true;
  const Rendered hdr = render(*src, {}, s, r);
  EXPECT_EQ(hdr.image.width, 96u);
  const auto& px = hdr.image.at(10, 10);
  EXPECT_EQ(px[0], px[1]);  // within SDR white: grey
}

TEST(RenderDriver, WindowRenderMatchesTheWholeRender) {
  const auto src = test_source();
  DevelopSettings s;
  s.light.exposure = 0.5;
  s.vignette.amount = -40.0;
  s.grain.amount = 30.0;
  RenderRequest whole = box(96, 64);
  const Rendered all = render(*src, {}, s, whole);
  RenderRequest part = whole;
  part.window = PixelWindow{20, 10, 30, 20};
  const Rendered win = render(*src, {}, s, part);
  ASSERT_EQ(win.image.width, 30u);
  ASSERT_EQ(win.image.height, 20u);
  int worst = 0;
  for (std::size_t y = 0; y < 20; ++y)
    for (std::size_t x = 0; x < 30; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int{win.image.at(x, y)[c]} - int{all.image.at(x + 20, y + 10)[c]}));
  // Vignette and grain belong to the frame: a window shows the same pixels.
  EXPECT_LE(worst, 2);
}

// ---- pixel queries ---------------------------------------------------------

TEST(RenderQueries, HdrHistogramOnlyForPlainExactRenders) {
  const auto src = test_source();
  DevelopSettings s;
  EXPECT_FALSE(hdr_histogram(*src, {}, s, box(96, 64)));
  s.hdr.enabled = true;
  const auto h = hdr_histogram(*src, {}, s, box(6000, 4000));
  ASSERT_TRUE(h.has_value());
  ASSERT_TRUE(h->hdr.has_value());
  EXPECT_EQ(h->total, 384u * 256u);
  EXPECT_EQ(hdr_histogram(*src, {}, s, box(200, 100))->total, 150u * 100u);  // fitted, never enlarged
  RenderRequest r = box(96, 64);
  r.exact = false;
  EXPECT_FALSE(hdr_histogram(*src, {}, s, r));
  r = box(96, 64);
  r.window = PixelWindow{0, 0, 4, 4};
  EXPECT_FALSE(hdr_histogram(*src, {}, s, r));
  r = box(96, 64);
  r.kind = RenderKind::Float;
  EXPECT_FALSE(hdr_histogram(*src, {}, s, r));
  r = box(96, 64);
  r.proof = output::Proof{};
  EXPECT_FALSE(hdr_histogram(*src, {}, s, r));
}

TEST(RenderQueries, ColorRangeSample) {
  auto grey = std::make_shared<const Image<Rgb>>(raster::from_fn(30, 20, [](auto, auto) { return Rgb{0.2f, 0.2f, 0.2f}; }));
  const DevelopSettings s;
  const auto mid = color_range_sample(*grey, {}, s, box(30, 20), 0.5, 0.5);
  ASSERT_TRUE(mid.has_value());
  EXPECT_NEAR(mid->a, 0.0, 1e-3);
  EXPECT_NEAR(mid->b, 0.0, 1e-3);
  EXPECT_FALSE(color_range_sample(*grey, {}, s, box(30, 20), 1.5, 0.5));
  EXPECT_FALSE(color_range_sample(*grey, {}, s, box(30, 20), -0.1, 0.5));

  // At the corner only the 2 × 2 block inside counts.
  auto corner = std::make_shared<Image<Rgb>>(*grey);
  corner->at(0, 0) = Rgb{0.8f, 0.8f, 0.8f};
  corner->at(1, 0) = Rgb{0.8f, 0.8f, 0.8f};
  corner->at(0, 1) = Rgb{0.8f, 0.8f, 0.8f};
  corner->at(1, 1) = Rgb{0.8f, 0.8f, 0.8f};
  const auto c = color_range_sample(*corner, {}, s, box(30, 20), 0.001, 0.001);
  const auto bright = color_range_sample(*std::make_shared<const Image<Rgb>>(raster::from_fn(
                                             30, 20, [](auto, auto) { return Rgb{0.8f, 0.8f, 0.8f}; })),
                                         {}, s, box(30, 20), 0.5, 0.5);
  ASSERT_TRUE(c && bright);
  EXPECT_NEAR(c->l, bright->l, 1e-6);
}

TEST(RenderQueries, LinearStepsAndSizes) {
  DevelopSettings s;
  EXPECT_FALSE(linear_steps_need_processor(s, {}));
  s.optics.defringe_purple_amount = 10.0;
  EXPECT_TRUE(linear_steps_need_processor(s, {}));
  s.set_section_enabled("optics", false);
  EXPECT_FALSE(linear_steps_need_processor(s, {}));
  s.spots.emplace_back();
  EXPECT_TRUE(linear_steps_need_processor(s, {}));

  EXPECT_EQ(native_output_size(6000, 4000, DevelopSettings{}), (std::array<double, 2>{6000.0, 4000.0}));
  DevelopSettings crop;
  crop.crop.geometry.rect = {0.0, 0.0, 0.5, 0.25};
  EXPECT_EQ(native_output_size(6000, 4000, crop), (std::array<double, 2>{3000.0, 1000.0}));

  const auto src = test_source();
  const auto f = frame_for(*src, {}, DevelopSettings{}, true);
  EXPECT_EQ(f.src_w, 96u);

  const DevelopSettings neutral;  // the plan borrows it
  const Plan p = plan(*src, {}, neutral, box(96, 64));
  Image<Rgb> img = p.frame.sample(*src, p.width, p.height);
  const Image<Rgb> before = img;
  apply_linear_steps(img, {}, p);
  EXPECT_EQ(img, before);  // nothing to do for neutral settings
}

}  // namespace
}  // namespace osprane::pipeline
