#include "engine/camera_preview/tone_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace osprane::engine::camera_preview {
namespace {

std::vector<std::pair<double, double>> rising(std::size_t n) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 0.01 + 0.5 * static_cast<double>(i) / static_cast<double>(n);
    out.emplace_back(x, std::sqrt(x) * 0.9);
  }
  return out;
}

TEST(FitTone, NeedsEnoughValidSpreadPairs) {
  for (ToneFit mode : {ToneFit::Quantile, ToneFit::ConditionalMedian}) {
    EXPECT_FALSE(fit_tone(mode, rising(127)));
    EXPECT_TRUE(fit_tone(mode, rising(128)));
    for (double bad : {0.0, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
      auto pairs = rising(500);
      pairs[17].first = bad;
      EXPECT_FALSE(fit_tone(mode, pairs)) << bad;
    }
    auto pairs = rising(500);
    pairs[3].second = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(fit_tone(mode, pairs));
  }
}

TEST(FitTone, ScenesSpanningLessThanAFactorOneAndAHalfAreRefused) {
  // With 128 pairs knot 0 takes the third smallest x and knot 31 the third
  // largest: 0.1 and `top`.
  for (const auto& [top, accepted] : {std::pair{0.149, false}, std::pair{0.15, true}}) {
    std::vector<std::pair<double, double>> pairs;
    for (int i = 0; i < 128; ++i) {
      const double x = i == 2 ? 0.1 : i == 126 ? top : 0.1 + (top - 0.1) * (i - 2) / 124.0;
      pairs.emplace_back(x, 0.2 + 0.004 * i);
    }
    EXPECT_EQ(fit_tone(ToneFit::Quantile, pairs).has_value(), accepted) << top;
  }
}

TEST(FitTone, RepeatedScenesAtTheQuantilesGiveEqualKnotsAndNoCurve) {
  std::vector<std::pair<double, double>> pairs;
  for (int i = 0; i < 256; ++i) pairs.emplace_back(i < 64 ? 0.05 : 0.05 + 0.001 * i, 0.1 + 0.002 * i);
  EXPECT_FALSE(fit_tone(ToneFit::Quantile, pairs));
}

TEST(PoolAdjacentViolators, MergesOnlyFallingNeighbours) {
  struct Case {
    std::vector<float> in, out;
  };
  for (const Case& c : {Case{{0.2f, 0.5f, 0.4f}, {0.2f, 0.45f, 0.45f}}, Case{{0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},
                        Case{{0.3f, 0.3f, 0.4f}, {0.3f, 0.3f, 0.4f}}}) {
    auto v = c.in;
    pool_adjacent_violators(v);
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(v[i], c.out[i]);
  }
}

TEST(FitTone, ConditionalBucketsTakeTheUpperMedian) {
  // 128 pairs: four per bucket; y of the bucket's pairs are 1, 2, 3, 4 (x 0.1).
  std::vector<std::pair<double, double>> pairs;
  for (int b = 0; b < 32; ++b)
    for (int k = 0; k < 4; ++k) pairs.emplace_back(0.01 + 0.01 * b + 0.001 * k, 0.01 * b + 0.001 * (4 - k));
  const auto tone = fit_tone(ToneFit::ConditionalMedian, pairs);
  ASSERT_TRUE(tone);
  EXPECT_FLOAT_EQ(tone->knots()[0][1], 0.003f);
  EXPECT_FLOAT_EQ(tone->knots()[0][0], 0.012f);
}

std::vector<ColourPair> grey_pairs(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<ColourPair> out;
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back({{a[i], a[i], a[i]}, {b[i], b[i], b[i]}});
  return out;
}

TEST(RankCorrelation, OrderingsTiesAndEmptyLists) {
  const std::vector<double> up{1, 2, 3, 4, 5}, down{5, 4, 3, 2, 1}, flat{2, 2, 2, 2, 2};
  EXPECT_DOUBLE_EQ(rank_correlation(grey_pairs(up, up)), 1.0);
  EXPECT_DOUBLE_EQ(rank_correlation_ties(grey_pairs(up, up)), 1.0);
  EXPECT_DOUBLE_EQ(rank_correlation(grey_pairs(up, down)), -1.0);
  EXPECT_DOUBLE_EQ(rank_correlation_ties(grey_pairs(up, down)), -1.0);
  EXPECT_DOUBLE_EQ(rank_correlation_ties(grey_pairs(up, flat)), 0.0);
  // Without ties a constant list ranks by input order.
  EXPECT_DOUBLE_EQ(rank_correlation(grey_pairs(up, flat)), 1.0);
  EXPECT_DOUBLE_EQ(rank_correlation({}), 0.0);
  EXPECT_DOUBLE_EQ(rank_correlation_ties({}), 0.0);
}

TEST(DngToneCurve, SamplesFromTwoToTheMinusTwelveToOne) {
  const auto tone = fit_tone(ToneFit::Quantile, rising(512));
  ASSERT_TRUE(tone);
  const auto points = dng_tone_curve(*tone);
  ASSERT_EQ(points.size(), 516u);
  EXPECT_EQ(points[0], 0.0);
  EXPECT_EQ(points[2], std::exp2(-12.0));
  EXPECT_EQ(points[3], tone->apply(std::exp2(-12.0f)));
  EXPECT_EQ(points[514], 1.0);
}

TEST(ShadowRefit, TooFewDarkSamplesKeepTheFirstCurve) {
  // A raw proxy and JPEG without dark pixels: the refit never runs and the
  // result is the curve of the strict pairs.
  Image raw{raster::PixelList<raster::Rgb>(400), 20, 20};
  Image jpeg{raster::PixelList<raster::Rgb>(400), 20, 20};
  std::vector<ColourPair> strict;
  for (std::size_t i = 0; i < 400; ++i) {
    const float v = 0.05f + 0.4f * static_cast<float>(i) / 400.0f;
    raw.pixels[i] = {v, v, v};
    jpeg.pixels[i] = {std::sqrt(v) * 0.8f, std::sqrt(v) * 0.8f, std::sqrt(v) * 0.8f};
    strict.push_back({widen(raw.pixels[i]), widen(jpeg.pixels[i])});
  }
  const Render same = [](const Triple& c) { return c; };
  std::vector<std::pair<double, double>> training;
  for (std::size_t i = 0; i < strict.size(); ++i)
    if (!held_out(i)) training.emplace_back(luma(strict[i].raw), luma(strict[i].jpeg));
  EXPECT_EQ(fit_tone_with_shadows(ToneFit::Quantile, strict, raw, jpeg, false, 3.0f, same),
            fit_tone(ToneFit::Quantile, training));
}

}  // namespace
}  // namespace osprane::engine::camera_preview
