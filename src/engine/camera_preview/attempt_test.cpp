#include "engine/camera_preview/attempt.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/camera_preview/colour_fit.h"
#include "engine/camera_preview/dro_off.h"
#include "engine/testing/delta_e2000.h"

namespace osprane::engine::camera_preview {
namespace {

TEST(Accepts, SeventyPercentAndTheRmsLimitAreBoundaries) {
  struct Case {
    double fitted, base;
    std::size_t n;
    bool accepted;
  };
  const double base = 10.0;
  for (const Case& c : {Case{0.7 * base, base, 3000, false}, Case{0.69 * base, base, 3000, true},
                        Case{0.12 * 0.12 * 300, 1000.0, 300, false}, Case{0.1 * 0.1 * 300, 1000.0, 300, true},
                        Case{0.0, 1.0, 0, false}}) {
    EXPECT_EQ(accepts(c.fitted, c.base, c.n), c.accepted) << c.fitted << " / " << c.base << " over " << c.n;
  }
}

TEST(SearchOrder, FourAttemptsWithoutAPriorEightWithOne) {
  EXPECT_EQ(search_order(false), (std::vector<std::uint32_t>{0x0, 0x10000, 0x1, 0x10001}));
  EXPECT_EQ(search_order(true).size(), 8u);
  EXPECT_EQ(search_order(true).front(), 0x100u);
  const AttemptOptions all{0x1010101};
  EXPECT_TRUE(all.conditional_median() && all.keep_look() && all.away_from_edges() && all.include_dark());
}

// A luma-preserving colour matrix: every column's luma weights sum to the
// identity's.
Mat3 known_matrix() {
  Mat3 m = Mat3::identity();
  const double d[3][3] = {{0.15, -0.10, -0.05}, {-0.04, 0.06, -0.02}, {0.0, 0.0, 0.0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.at(r, c) += d[r][c];
  // Fix the blue row so that luma(M x) = luma(x) for every x.
  for (int c = 0; c < 3; ++c) {
    const double rest = kLumaR * m.at(0, c) + kLumaG * m.at(1, c);
    const double want = c == 0 ? kLumaR : c == 1 ? kLumaG : kLumaB;
    m.at(2, c) = (want - rest) / kLumaB;
  }
  return m;
}

CameraTone known_tone() {
  pipeline::tone::Knots knots{};
  for (std::size_t i = 0; i < 32; ++i) {
    const float x = 0.004f * std::exp2(static_cast<float>(i) * 8.0f / 31.0f);
    knots[i] = {x, std::min(0.95f, 1.2f * x / (x + 0.15f))};
  }
  return *CameraTone::from_knots(knots);
}

// A mosaic of colourful patches with a little texture, and the JPEG the
// known matrix and tone make of it.
std::pair<Image, Image> synthetic(std::uint32_t seed, const Mat3& m, const CameraTone& tone) {
  const std::size_t w = 96, h = 64;
  Image raw{raster::PixelList<raster::Rgb>(w * h), w, h};
  std::uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (std::size_t py = 0; py < h; py += 8)
    for (std::size_t px = 0; px < w; px += 8) {
      const raster::Rgb base{0.03f + 0.5f * next(), 0.03f + 0.5f * next(), 0.03f + 0.5f * next()};
      for (std::size_t y = py; y < py + 8; ++y)
        for (std::size_t x = px; x < px + 8; ++x) {
          const float t = 0.97f + 0.06f * next();
          raw.pixels[y * w + x] = {base[0] * t, base[1] * t, base[2] * t};
        }
    }
  const ToneMap map = camera_tone_map(tone);
  Image jpeg = raster::map(raw, [&](const raster::Rgb& p) {
    const Triple d = displayed(times(m, widen(p)), map);
    return raster::Rgb{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
  });
  return {raw, jpeg};
}

raster::Rgba8 srgb8(const Triple& linear_2020) {
  // Rec.2020 to linear sRGB, then encoded.
  const Mat3 to_srgb = Mat3::mul(color::SRGB.from_xyz(), color::REC2020.to_xyz());
  const Triple s = times(to_srgb, linear_2020);
  raster::Rgba8 out{0, 0, 0, 255};
  for (int k = 0; k < 3; ++k) {
    const double v = std::clamp(s[k], 0.0, 1.0);
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    out[k] = static_cast<std::uint8_t>(std::lround(e * 255.0));
  }
  return out;
}

TEST(FitAttempt, RecoversAKnownMatrixAndToneOnUnseenPixels) {
  const Mat3 m = known_matrix();
  const CameraTone tone = known_tone();
  const auto [raw, jpeg] = synthetic(7, m, tone);
  const auto found = search_ordered(raw, jpeg, std::nullopt);
  ASSERT_TRUE(found);
  const CameraLook& look = found->first;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(look.matrix.at(r, c), m.at(r, c), 0.05) << r << "," << c;

  // Pixels the fit never saw: another mosaic through the same camera.
  const auto [raw2, jpeg2] = synthetic(99, m, tone);
  std::optional<HueSat> hs;
  if (look.hue_sat) hs = HueSat::make(*look.hue_sat);
  const ToneMap map = camera_tone_map(look.tone);
  double sum = 0.0;
  for (std::size_t i = 0; i < raw2.pixels.size(); ++i) {
    const Triple d = displayed(render_colour(look.matrix, hs ? &*hs : nullptr, widen(raw2.pixels[i])), map);
    sum += colour_difference::delta_e2000(colour_difference::lab_of_srgb8(srgb8(d)), colour_difference::lab_of_srgb8(srgb8(widen(jpeg2.pixels[i]))));
  }
  EXPECT_LE(sum / static_cast<double>(raw2.pixels.size()), 2.0);
}

TEST(FitAttempt, KeptPriorWithoutTableGivesALookWithoutTable) {
  const Mat3 m = known_matrix();
  const auto [raw, jpeg] = synthetic(3, m, known_tone());
  const std::optional<PriorLook> prior = PriorLook{m, std::nullopt};
  const auto look = fit_attempt(raw, jpeg, prior, AttemptOptions{kKeepLook});
  ASSERT_TRUE(look);
  EXPECT_EQ(look->matrix, m);
  EXPECT_FALSE(look->hue_sat);
}

TEST(FitAttempt, UnrelatedPicturesGiveNothing) {
  const auto [raw, jpeg_a] = synthetic(1, Mat3::identity(), known_tone());
  const auto [other, jpeg_b] = synthetic(2, Mat3::identity(), known_tone());
  EXPECT_FALSE(search_ordered(raw, jpeg_b, std::nullopt));
}

TEST(DroOffTone, LowersABrighterCurveOntoTheReference) {
  const CameraTone reference = known_tone();
  pipeline::tone::Knots brighter = reference.knots();
  for (auto& k : brighter) k[1] = std::min(0.99f, k[1] * 1.1f);
  CameraLook look{Mat3::identity(), std::nullopt, *CameraTone::from_knots(brighter)};
  const CameraLook lowered = with_lower_tone(look, reference);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(lowered.tone.knots()[i][1], reference.knots()[i][1]) << i;
  // A darker curve keeps its knots below the shoulder.
  pipeline::tone::Knots darker = reference.knots();
  for (auto& k : darker) k[1] *= 0.8f;
  CameraLook dim{Mat3::identity(), std::nullopt, *CameraTone::from_knots(darker)};
  const CameraLook kept = with_lower_tone(dim, reference);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(kept.tone.knots()[i][1], darker[i][1]) << i;
  EXPECT_EQ(kept.matrix, Mat3::identity());
}

}  // namespace
}  // namespace osprane::engine::camera_preview
