#include "inpaint/patchmatch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/parallel.h"
#include "inpaint/membrane.h"

namespace osprane::inpaint::patchmatch {
namespace {

// Vertical stripes four pixels wide, three channels, with a rectangular hole.
struct Picture {
  std::size_t w, h;
  std::vector<float> pixels;
  std::vector<std::uint8_t> mask;
  float truth(std::size_t x, std::size_t, int c) const { return ((x / 4) % 2 == 0 ? 0.2f : 0.8f) * (1.0f + 0.1f * c); }
};

Picture stripes(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
  Picture p{w, h, std::vector<float>(w * h * 3), std::vector<std::uint8_t>(w * h, 0)};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      const bool hole = x >= x0 && x < x1 && y >= y0 && y < y1;
      p.mask[i] = hole ? 1 : 0;
      for (int c = 0; c < 3; ++c) p.pixels[3 * i + c] = hole ? 5.0f : p.truth(x, y, c);
    }
  return p;
}

const CompleteParams kSpotFill{3, 8, 2, 2, 96, 1};

std::optional<std::vector<float>> run(const Picture& p) {
  return complete(p.w, p.h, 3, p.pixels, p.mask, kSpotFill);
}

double hole_error(const Picture& p, const std::vector<float>& out) {
  double err = 0;
  std::size_t n = 0;
  for (std::size_t y = 0; y < p.h; ++y)
    for (std::size_t x = 0; x < p.w; ++x)
      if (p.mask[y * p.w + x])
        for (int c = 0; c < 3; ++c, ++n) err += std::fabs(out[3 * (y * p.w + x) + c] - p.truth(x, y, c));
  return err / static_cast<double>(n);
}

TEST(Complete, InconsistentInputIsNotPossible) {
  const Picture p = stripes(50, 50, 20, 20, 30, 30);
  EXPECT_FALSE(complete(50, 50, 0, p.pixels, p.mask, kSpotFill).has_value());
  EXPECT_FALSE(complete(50, 49, 3, p.pixels, p.mask, kSpotFill).has_value());
  EXPECT_FALSE(complete(50, 50, 2, p.pixels, p.mask, kSpotFill).has_value());
  // No hole: a copy, also for an empty image.
  const Picture none = stripes(50, 50, 0, 0, 0, 0);
  EXPECT_EQ(run(none), none.pixels);
  EXPECT_EQ(complete(0, 0, 3, {}, {}, kSpotFill), std::vector<float>{});
}

TEST(Complete, NoFullyKnownWindowIsNotPossible) {
  // Holes every six pixels leave no 7 x 7 window without one.
  Picture p = stripes(40, 40, 0, 0, 0, 0);
  for (std::size_t y = 0; y < 40; y += 6)
    for (std::size_t x = 0; x < 40; x += 6) p.mask[y * 40 + x] = 1;
  EXPECT_FALSE(run(p).has_value());
}

TEST(Complete, FillsWithTextureAndKeepsKnownPixels) {
  for (const Picture& p : {stripes(40, 30, 16, 10, 24, 20), stripes(120, 100, 40, 30, 90, 75),
                           stripes(64, 64, 0, 20, 12, 44)}) {
    const auto out = run(p);
    ASSERT_TRUE(out.has_value());
    for (std::size_t i = 0; i < p.mask.size(); ++i) {
      if (p.mask[i]) continue;
      for (int c = 0; c < 3; ++c) ASSERT_EQ((*out)[3 * i + c], p.pixels[3 * i + c]);
    }
    // Stripes come back far closer than the smooth membrane gets.
    const auto smooth = membrane::membrane_fill(p.w, p.h, 3, p.pixels, p.mask);
    EXPECT_LT(hole_error(p, *out), 0.5 * hole_error(p, smooth)) << p.w;
    EXPECT_LT(hole_error(p, *out), 0.08) << p.w;
  }
}

TEST(Complete, DeterministicForAnyThreadCount) {
  const Picture p = stripes(160, 130, 50, 40, 110, 100);  // above the parallel threshold
  std::optional<std::vector<float>> one;
  {
    base::PoolThreadLimit limit(1);
    one = run(p);
  }
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(run(p), one);
  EXPECT_EQ(run(p), one);
}

TEST(CompleteWith, CancelStopsTheRun) {
  const Picture p = stripes(60, 60, 20, 20, 40, 40);
  int asked = 0;
  const Completion c = complete_with(p.w, p.h, 3, p.pixels, p.mask, kSpotFill, [&] { return ++asked > 3; });
  EXPECT_EQ(c.outcome, Outcome::Cancelled);
  EXPECT_TRUE(c.pixels.empty());
  EXPECT_EQ(complete_with(p.w, p.h, 3, p.pixels, p.mask, kSpotFill, [] { return false; }).outcome,
            Outcome::Completed);
}

}  // namespace
}  // namespace osprane::inpaint::patchmatch
