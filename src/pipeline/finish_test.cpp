#include "pipeline/finish.h"

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/values.h"
#include "pipeline/geometry.h"
#include "pipeline/output.h"

namespace osprane::pipeline::finish {
namespace {

using develop::settings::DevelopSettings;
using raster::Image;

using osprane::testing::kNaNf;

// A prepared image of the given pixels (one row) with flat planes.
Prepared flat_prepared(const std::vector<Rgb>& pixels) {
  const std::size_t w = pixels.size();
  auto image = std::make_shared<Image<Rgb>>();
  image->pixels = raster::PixelList<Rgb>(std::span<const Rgb>(pixels));
  image->width = w;
  image->height = w == 0 ? 0 : 1;
  Prepared p;
  auto log_l = std::make_shared<prepare::Plane>(raster::map(*image, prepare::log_lum));
  p.image = image;
  p.log_l = log_l;
  p.base = log_l;
  p.scale = static_cast<double>(w);
  return p;
}

geometry::Frame frame_of(std::size_t w, std::size_t h) {
  return geometry::Frame::with_lens(w, h, DevelopSettings{}, true, nullptr);
}

TEST(FinishQuantize, HalvesRoundUpAndEndsSaturate) {
  struct Case {
    float encoded;
    std::uint8_t q8;
    std::uint16_t q16;
  };
  const Case cases[] = {
      {0.25f, 64, 16384},       // 63.75 + 0.5 → 64
      {0.5f, 128, 32768},       // 127.5 rounds up; 32767.5 rounds up
      {1.2f, 255, 65535},       // saturates
      {-0.1f, 0, 0},            // clamps
      {1.0f, 255, 65535},       //
      {0.0f, 0, 0},             //
      {kNaNf, 0, 0},             // never an undefined conversion
      {127.49f / 255.0f, 127, 32765},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(quantize8(c.encoded), c.q8);
    EXPECT_EQ(quantize16(c.encoded), c.q16);
  }
}

TEST(FinishGamut, MapsTowardLuminanceOnlyAsFarAsNeeded) {
  const std::array<float, 3> luma{0.2126f, 0.7152f, 0.0722f};
  struct Case {
    Rgb in;
    float peak;
    bool changed;
  };
  const Case cases[] = {
      {{0.5f, 0.5f, 0.5f}, 1.0f, false},
      {{1.4f, 0.2f, 0.1f}, 1.0f, true},
      {{-0.2f, 0.6f, 0.3f}, 1.0f, true},
      {{3.0f, 2.5f, 2.0f}, 4.0f, false},
      {{kNaNf, 0.5f, 0.5f}, 1.0f, false},
  };
  for (const Case& c : cases) {
    const GamutMapped g = gamut_map_to(c.in, luma, c.peak);
    if (!c.changed) {
      EXPECT_EQ(g.factor, 1.0f);
      continue;
    }
    EXPECT_LT(g.factor, 1.0f);
    const float y_in = luma[0] * c.in[0] + luma[1] * c.in[1] + luma[2] * c.in[2];
    const float y_out = luma[0] * g.rgb[0] + luma[1] * g.rgb[1] + luma[2] * g.rgb[2];
    EXPECT_NEAR(y_out, y_in, 1e-5f);
    for (float v : g.rgb) {
      EXPECT_GE(v, -1e-6f);
      EXPECT_LE(v, c.peak + 1e-6f);
    }
  }
}

TEST(FinishGamut, OutOfGamutTestNeedsAVisibleSpreadAndAnEscape) {
  struct Case {
    Rgb v;
    float factor;
    bool expected;
  };
  const Case cases[] = {
      {{-0.1f, 0.5f, 0.4f}, 0.8f, true},     // below 0
      {{1.3f, 0.5f, 0.4f}, 0.8f, true},      // above 1 with a channel below
      {{1.3f, 1.2f, 1.1f}, 0.8f, false},     // all above 1: only too bright
      {{-0.1f, 0.5f, 0.4f}, 0.996f, false},  // mapping barely moved it
      {{-0.002f, -0.0015f, -0.0012f}, 0.5f, false},  // spread too small
  };
  for (const Case& c : cases) EXPECT_EQ(out_of_gamut(c.v, c.factor), c.expected);
}

TEST(FinishTables, SrgbTableEndsAndIsSharedAcrossThreads) {
  const auto& t = srgb_lut();
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[SRGB_N], 1.055f - 0.055f);
  EXPECT_NE(t[SRGB_N], 1.0f);
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &srgb_lut(); });
  for (auto& th : threads) th.join();
  for (const void* p : seen) EXPECT_EQ(p, &t);
}

TEST(FinishTables, ChannelCurves) {
  develop::settings::ToneCurve neutral;
  EXPECT_FALSE(curve_luts(neutral).has_value());

  develop::settings::ToneCurve red_only;
  red_only.red = {{0.0, 0.0}, {0.5, 0.7}, {1.0, 1.0}};
  const auto luts = curve_luts(red_only);
  ASSERT_TRUE(luts.has_value());
  const auto& ramp = (*luts)[1].values;
  ASSERT_EQ(ramp.size(), CURVE_N);
  for (std::size_t i = 0; i < CURVE_N; i += 97)
    EXPECT_FLOAT_EQ(ramp[i], static_cast<float>(static_cast<double>(i) / (CURVE_N - 1)));
  EXPECT_EQ((*luts)[1], (*luts)[2]);
  EXPECT_GT((*luts)[0].values[CURVE_N / 2], ramp[CURVE_N / 2] + 0.1f);

  develop::settings::ToneCurve shadows;
  shadows.shadows = 100.0;
  const auto region = curve_luts(shadows);
  ASSERT_TRUE(region.has_value());
  const auto& p = (*region)[0].values;
  EXPECT_EQ(p.front(), 0.0f);
  EXPECT_EQ(p.back(), 1.0f);
  for (std::size_t i = 1; i < p.size(); ++i) {
    EXPECT_GE(p[i], p[i - 1]);
    EXPECT_LE(p[i], 1.0f);
  }
}

TEST(FinishTables, MaskTerms) {
  develop::settings::LocalAdjustments a;
  a.exposure = 1.5;
  a.hue = 100.0;
  a.color_sat = 0.0;
  MaskTerms t = mask_terms(a);
  EXPECT_EQ(t[0], 1.5f);
  EXPECT_FLOAT_EQ(t[12], 0.6f);
  for (std::size_t k = 17; k < MASK_TERMS; ++k) EXPECT_EQ(t[k], 0.0f);
  a.color_sat = 50.0;
  a.color_hue = 123.0;
  t = mask_terms(a);
  EXPECT_EQ(t[17], 1.0f);
  EXPECT_EQ(t[20], 0.5f);
  EXPECT_NEAR(std::hypot(t[18], t[19]), 1.0f, 1e-6f);
}

TEST(FinishParamsTest, VignetteGrainEffectsAndOutputCurve) {
  struct VigCase {
    double roundness;
    float power;
    float aspect_mix;
  };
  for (const VigCase c : {VigCase{0.0, 2.0f, 0.5f}, VigCase{-100.0, 8.0f, 0.0f}, VigCase{100.0, 2.0f, 1.0f}}) {
    DevelopSettings s;
    s.vignette.amount = -30.0;
    s.vignette.roundness = c.roundness;
    const auto p = FinishParams::make(s, frame_of(100, 50), {}, 100, 50, 100.0, 1.0f, OutputSpace::Srgb);
    EXPECT_EQ(p.vignette.power, c.power);
    EXPECT_EQ(p.vignette.aspect_mix, c.aspect_mix);
  }

  DevelopSettings grain;
  grain.grain.amount = 40.0;
  grain.grain.size = 0.0;
  auto p = FinishParams::make(grain, frame_of(100, 50), {}, 100, 50, 100.0, 1.0f, OutputSpace::Srgb);
  ASSERT_TRUE(p.grain.has_value());
  EXPECT_FLOAT_EQ(p.grain->size, 0.6f);

  DevelopSettings off = grain;
  off.vignette.amount = -50.0;
  off.effects.clarity = 40.0;
  off.effects.texture = 20.0;
  off.effects.dehaze = 10.0;
  off.set_section_enabled("effects", false);
  p = FinishParams::make(off, frame_of(100, 50), {}, 100, 50, 100.0, 1.0f, OutputSpace::Srgb);
  EXPECT_FALSE(p.grain.has_value());
  EXPECT_EQ(p.vignette.style, 255);
  EXPECT_EQ(p.log_tone.clarity, 0.0f);
  EXPECT_EQ(p.log_tone.texture, 0.0f);
  EXPECT_EQ(p.dehaze.amount, 0.0f);

  p = FinishParams::make(DevelopSettings{}, frame_of(10, 10), {}, 10, 10, 10.0, 1.0f, OutputSpace::AdobeRgb);
  EXPECT_EQ(p.output.trc.kind, output::OutputTrc::Kind::Gamma);
  EXPECT_EQ(p.output.trc.exponent, 2.19921875f);
}

TEST(FinishStage, EmptyImageRunsNoRow) {
  const Prepared p = flat_prepared({});
  const auto img = finish(p, DevelopSettings{}, frame_of(1, 1), {}, OutputSpace::Srgb, std::nullopt, std::nullopt);
  EXPECT_EQ(img.width, 0u);
  EXPECT_EQ(img.pixels.size(), 0u);
}

TEST(FinishStage, BlackStaysBlackAndAlphaIsOpaque) {
  const Prepared p = flat_prepared({{0.0f, 0.0f, 0.0f}, {0.18f, 0.18f, 0.18f}});
  const auto img = finish(p, DevelopSettings{}, frame_of(2, 1), {}, OutputSpace::Srgb, std::nullopt, std::nullopt);
  ASSERT_EQ(img.pixels.size(), 2u);
  EXPECT_EQ(img.pixels[0], (raster::Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(img.pixels[1][0], img.pixels[1][1]);
  EXPECT_GT(img.pixels[1][0], 60);
}

TEST(FinishStage, WarningsPaintTheirColours) {
  // A saturated Rec.2020 green lies outside sRGB.
  const Prepared p = flat_prepared({{0.02f, 0.3f, 0.02f}, {0.18f, 0.18f, 0.18f}});
  struct Case {
    OutputSpace proof_space;
    OutputSpace out;
    bool dest;
    bool display;
    std::optional<raster::Rgba8> expected;
  };
  const Case cases[] = {
      {OutputSpace::Srgb, OutputSpace::Rec2020, true, false, raster::Rgba8{255, 0, 0, 255}},
      {OutputSpace::Rec2020, OutputSpace::Srgb, false, true, raster::Rgba8{0, 64, 255, 255}},
      {OutputSpace::Srgb, OutputSpace::Srgb, true, true, raster::Rgba8{255, 0, 0, 255}},  // proof wins
      {OutputSpace::Rec2020, OutputSpace::Rec2020, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    output::Proof proof;
    proof.space = c.proof_space;
    proof.dest_warning = c.dest;
    proof.display_warning = c.display;
    const auto img = finish(p, DevelopSettings{}, frame_of(2, 1), {}, c.out, std::nullopt, proof);
    if (c.expected) {
      EXPECT_EQ(img.pixels[0], *c.expected);
    } else {
      EXPECT_NE(img.pixels[0], (raster::Rgba8{255, 0, 0, 255}));
      EXPECT_NE(img.pixels[0], (raster::Rgba8{0, 64, 255, 255}));
    }
    // Grey is inside every gamut.
    EXPECT_EQ(img.pixels[1][0], img.pixels[1][2]);
  }
  // Without a proof nothing is painted.
  const auto plain = finish(p, DevelopSettings{}, frame_of(2, 1), {}, OutputSpace::Srgb, std::nullopt, std::nullopt);
  EXPECT_NE(plain.pixels[0], (raster::Rgba8{255, 0, 0, 255}));
  EXPECT_NE(plain.pixels[0], (raster::Rgba8{0, 64, 255, 255}));
}

TEST(FinishStage, DeepKindsAndHdrHeadroom) {
  const Prepared p = flat_prepared({{0.18f, 0.18f, 0.18f}, {40.0f, 40.0f, 40.0f}});
  DevelopSettings hdr;
  hdr.hdr.enabled = true;
  hdr.hdr.max_ev = 2.0;  // peak 4
  const auto f = frame_of(2, 1);
  const auto deep = finish_deep(p, hdr, f, {}, OutputSpace::Srgb, RenderKind::FloatHdr, std::nullopt);
  const auto& hs = std::get<output::DeepImage::F32>(deep.samples);
  ASSERT_EQ(hs.size(), 6u);
  EXPECT_GT(hs[3], 1.0f);  // above SDR white
  for (float v : hs) EXPECT_LE(v, 4.0f);

  const auto flt = finish_deep(p, hdr, f, {}, OutputSpace::Srgb, RenderKind::Float, std::nullopt);
  for (float v : std::get<output::DeepImage::F32>(flt.samples)) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  const auto u16 = finish_deep(p, DevelopSettings{}, f, {}, OutputSpace::Srgb, RenderKind::Rgb16, std::nullopt);
  const auto& q = std::get<output::DeepImage::U16>(u16.samples);
  const auto img8 = finish(p, DevelopSettings{}, f, {}, OutputSpace::Srgb, std::nullopt, std::nullopt);
  // The 16-bit and 8-bit renders agree to within the 8-bit step.
  EXPECT_NEAR(q[0] / 257.0, img8.pixels[0][0], 1.0);
}

TEST(FinishStage, MaskWithZeroAlphaChangesNothing) {
  Prepared p = flat_prepared({{0.1f, 0.2f, 0.3f}, {0.5f, 0.4f, 0.3f}});
  const auto f = frame_of(2, 1);
  const auto plain = finish(p, DevelopSettings{}, f, {}, OutputSpace::Srgb, std::nullopt, std::nullopt);
  masks::Evaluated m;
  m.alpha = raster::Image<float>{raster::PixelList<float>({0.0f, 1.0f}), 2, 1};
  m.adjust.exposure = 1.0;
  p.masks.push_back(m);
  const auto masked = finish(p, DevelopSettings{}, f, {}, OutputSpace::Srgb, std::nullopt, std::nullopt);
  EXPECT_EQ(masked.pixels[0], plain.pixels[0]);
  EXPECT_GT(masked.pixels[1][0], plain.pixels[1][0]);
}

}  // namespace
}  // namespace osprane::pipeline::finish
