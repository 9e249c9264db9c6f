#include "pipeline/analysis/auto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/value.h"
#include "json/writer.h"
#include "pipeline/analysis/auto_json.h"
#include "pipeline/colorops.h"
#include "pipeline/white_balance.h"

namespace osprane::pipeline::automatic {
namespace {

using raster::Image;
using raster::Rgb;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

Image<Rgb> uniform(std::size_t w, std::size_t h, Rgb v) { return Image<Rgb>{raster::PixelList<Rgb>(w * h, v), w, h}; }

TEST(AutoTone, LogMeanAndExposure) {
  const auto m = scene_log_mean(uniform(40, 30, {0.18f, 0.18f, 0.18f}), std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_NEAR(*m, 0.0, 1e-6);
  EXPECT_EQ(auto_tone(uniform(40, 30, {0.18f, 0.18f, 0.18f}), std::nullopt).exposure, -0.58);
  EXPECT_EQ(auto_tone_for(-1.5).exposure, 0.04);  // 0.035 rounds away from zero
  EXPECT_EQ(auto_tone_for(-20.0).exposure, 3.0);
  EXPECT_EQ(auto_tone_for(10.0).exposure, -2.0);
  EXPECT_EQ(auto_tone_for(std::nullopt), (AutoTone{0, 68, -66, 52, 0, 0, 30, 0}));
  EXPECT_EQ(json::to_text(auto_tone_for(0.0)),
            R"({"exposure":-0.58,"contrast":68.0,"highlights":-66.0,"shadows":52.0,"whites":0.0,"blacks":0.0,)"
            R"("vibrance":30.0,"saturation":0.0})");
  EXPECT_EQ(auto_tone_for(0.0).serialize(), json::to_value(auto_tone_for(0.0)));
}

TEST(AutoTone, NonFinitePixelsAreLeftOutNotDarkening) {
  EXPECT_FALSE(scene_log_mean(uniform(10, 10, {NaN, 0, 0}), std::nullopt));
  EXPECT_EQ(auto_tone(uniform(10, 10, {NaN, 0, 0}), std::nullopt).exposure, 0.0);
  EXPECT_FALSE(scene_log_mean(Image<Rgb>{}, std::nullopt));
  // Half of a large image is NaN: every downsampled pixel averages only the
  // finite ones, so the mean is that of the finite half.
  Image<Rgb> img = uniform(1200, 900, {0.36f, 0.36f, 0.36f});
  for (std::size_t y = 0; y < 900; ++y)
    for (std::size_t x = y % 2; x < 1200; x += 2) img.at(x, y) = {NaN, NaN, NaN};
  const auto m = scene_log_mean(img, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_NEAR(*m, 1.0, 1e-5);
}

TEST(AutoTone, WhiteBalanceMatrixApplies) {
  const color::Mat3F doubling{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
  const auto m = scene_log_mean(uniform(20, 20, {0.18f, 0.18f, 0.18f}), doubling);
  ASSERT_TRUE(m);
  EXPECT_NEAR(*m, 1.0, 1e-6);
}

TEST(AutoWb, NeutralGreyReturnsTheAsShotWhite) {
  const color::TempTint shot{5200.0, 8.0};
  const auto t = auto_wb(uniform(300, 200, {0.18f, 0.18f, 0.18f}), shot);
  EXPECT_NEAR(t.temperature, 5200.0, 2.0);
  EXPECT_NEAR(t.tint, 8.0, 1.0);
  EXPECT_EQ(t.temperature, std::round(t.temperature));
  // Unusable pixels (too dark, too bright, NaN) give the as-shot pair back
  // exactly, unclamped.
  const color::TempTint odd{1234.5, -300.25};
  for (Rgb v : {Rgb{0.001f, 0.001f, 0.001f}, Rgb{5, 5, 5}, Rgb{NaN, NaN, NaN}}) {
    EXPECT_EQ(auto_wb(uniform(10, 10, v), odd), odd);
  }
  EXPECT_EQ(auto_wb(Image<Rgb>{}, odd), odd);
}

TEST(AutoWb, ColourCastsMoveTheEstimateAndClamp) {
  const color::TempTint shot{6500.0, 0.0};
  // The estimate is the light the neutrals were lit by: a blue cast means a
  // bluer (higher-temperature) light, a warm cast a lower one.
  const auto blue = auto_wb(uniform(50, 50, {0.14f, 0.18f, 0.26f}), shot);
  const auto warm = auto_wb(uniform(50, 50, {0.26f, 0.18f, 0.12f}), shot);
  EXPECT_GT(blue.temperature, 6500.0);
  EXPECT_LT(warm.temperature, 6500.0);
  // The camera's neutral takes precedence when it answers.
  const auto camera = auto_wb(uniform(50, 50, {0.18f, 0.18f, 0.18f}), shot, [](const std::array<double, 3>&) {
    return std::optional<color::Xy>(color::temp_tint_to_xy(1500.0, -200.0));
  });
  EXPECT_EQ(camera.temperature, 2000.0);
  EXPECT_EQ(camera.tint, -150.0);
  const auto declined = auto_wb(uniform(50, 50, {0.18f, 0.18f, 0.18f}), shot,
                                [](const std::array<double, 3>&) { return std::optional<color::Xy>(); });
  EXPECT_NEAR(declined.temperature, 6500.0, 2.0);
}

TEST(AutoBwMix, GreyGivesZerosRedRaisesRedBand) {
  EXPECT_EQ(auto_bw_mix(uniform(64, 64, {0.3f, 0.3f, 0.3f}), std::nullopt, 0.0), develop::settings::BwMix{});
  EXPECT_EQ(auto_bw_mix(uniform(64, 64, {NaN, NaN, NaN}), std::nullopt, 0.0), develop::settings::BwMix{});
  // Left half saturated bright red, right half dark grey.
  Image<Rgb> img = uniform(64, 64, {0.02f, 0.02f, 0.02f});
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 32; ++x) img.at(x, y) = {0.8f, 0.02f, 0.02f};
  const auto mix = auto_bw_mix(img, std::nullopt, 0.0);
  const std::array<double, 8> v = {mix.red, mix.orange, mix.yellow, mix.green,
                                   mix.aqua, mix.blue, mix.purple, mix.magenta};
  // Only the red band and its raised-cosine neighbour can move.
  const auto lab = color::to_oklab(color::mats(), {0.8f, 0.02f, 0.02f});
  const auto w = colorops::band_weights(std::atan2(lab[2], lab[1]));
  for (std::size_t k = 0; k < 8; ++k) {
    if (w[k] == 0.0f) {
      EXPECT_EQ(v[k], 0.0) << k;
    }
  }
  EXPECT_GT(mix.red, 0.0);
  EXPECT_LE(mix.red, 60.0);
}

TEST(AutoBwMix, ExposureGainAppliesOnce) {
  Image<Rgb> img = uniform(48, 48, {0.05f, 0.04f, 0.03f});
  for (std::size_t y = 0; y < 48; ++y)
    for (std::size_t x = 0; x < 20; ++x) img.at(x, y) = {0.02f, 0.05f, 0.15f};
  for (std::size_t y = 0; y < 10; ++y)
    for (std::size_t x = 20; x < 48; ++x) img.at(x, y) = {0.2f, 0.15f, 0.02f};
  Image<Rgb> doubled = img;
  for (Rgb& p : doubled.pixels)
    for (float& c : p) c *= 2.0f;
  EXPECT_EQ(auto_bw_mix(img, std::nullopt, 1.0), auto_bw_mix(doubled, std::nullopt, 0.0));
}

TEST(Downsample, FitsTheLimitWithRounding) {
  const auto a = downsample(uniform(1000, 3, {1, 1, 1}), 512);
  EXPECT_EQ(a.width, 512u);
  EXPECT_EQ(a.height, 2u);  // 1.536 rounds to 2
  const auto b = downsample(uniform(100, 50, {1, 1, 1}), 512);
  EXPECT_EQ(b.width, 100u);
  const auto c = downsample(uniform(3000, 1, {1, 1, 1}), 256);
  EXPECT_EQ(c.height, 1u);
}

TEST(WbGain, MatrixGainAndClampAtZero) {
  Image<Rgb> img{raster::PixelList<Rgb>{{1, 2, 3}, {-1, NaN, 0.5f}}, 2, 1};
  white_balance::wb_gain(img, color::Mat3F{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}}, 2.0f);
  EXPECT_EQ(img.at(0, 0), (Rgb{4, 2, 0}));
  white_balance::wb_gain(img, std::nullopt, 0.5f);
  EXPECT_EQ(img.at(0, 0), (Rgb{2, 1, 0}));
  EXPECT_EQ(img.at(1, 0), (Rgb{0, 0, 0}));
}

}  // namespace
}  // namespace osprane::pipeline::automatic
