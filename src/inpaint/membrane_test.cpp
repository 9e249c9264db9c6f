#include "inpaint/membrane.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/parallel.h"

namespace osprane::inpaint::membrane {
namespace {

struct Picture {
  std::size_t w, h, c;
  std::vector<float> pixels;
  std::vector<std::uint8_t> mask;
};

// A smooth three-channel picture with a rectangular hole.
Picture ramp(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
  Picture p{w, h, 3, std::vector<float>(w * h * 3), std::vector<std::uint8_t>(w * h, 0)};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      p.pixels[3 * i] = 0.01f * static_cast<float>(x);
      p.pixels[3 * i + 1] = 0.02f * static_cast<float>(y);
      p.pixels[3 * i + 2] = 0.5f;
      if (x >= x0 && x < x1 && y >= y0 && y < y1) {
        p.mask[i] = 1;
        p.pixels[3 * i] = p.pixels[3 * i + 1] = p.pixels[3 * i + 2] = 99.0f;  // never read
      }
    }
  return p;
}

std::vector<float> fill(const Picture& p) { return membrane_fill(p.w, p.h, p.c, p.pixels, p.mask); }

TEST(MembraneFill, NoHoleOrBadSizesReturnTheInput) {
  const Picture none = ramp(10, 10, 0, 0, 0, 0);
  EXPECT_EQ(fill(none), none.pixels);
  Picture bad = ramp(10, 10, 2, 2, 5, 5);
  bad.mask.pop_back();
  EXPECT_EQ(fill(bad), bad.pixels);
  bad = ramp(10, 10, 2, 2, 5, 5);
  EXPECT_EQ(membrane_fill(10, 10, 2, bad.pixels, bad.mask), bad.pixels);
  EXPECT_EQ(membrane_fill(std::size_t(1) << 40, std::size_t(1) << 40, 1, bad.pixels, bad.mask), bad.pixels);
}

TEST(MembraneFill, KnownPixelsStayAndHolesFollowTheRamp) {
  for (const auto& [w, h, x0, y0, x1, y1] :
       {std::array<std::size_t, 6>{20, 20, 8, 8, 12, 12}, {80, 60, 20, 10, 55, 40}, {6, 30, 2, 5, 4, 25}}) {
    const Picture p = ramp(w, h, x0, y0, x1, y1);
    const auto out = fill(p);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        if (!p.mask[i]) {
          for (int c = 0; c < 3; ++c) EXPECT_EQ(out[3 * i + c], p.pixels[3 * i + c]);
          continue;
        }
        // A linear ramp is harmonic: the membrane reproduces it.
        EXPECT_NEAR(out[3 * i], 0.01f * static_cast<float>(x), 2e-3f) << w << " " << x << "," << y;
        EXPECT_NEAR(out[3 * i + 1], 0.02f * static_cast<float>(y), 4e-3f);
        EXPECT_NEAR(out[3 * i + 2], 0.5f, 1e-5f);
      }
  }
}

TEST(MembraneFill, ConstantSurroundsAndAllHoles) {
  std::vector<float> flat(40 * 40, 0.3f);
  std::vector<std::uint8_t> mask(40 * 40, 0);
  for (std::size_t y = 10; y < 30; ++y)
    for (std::size_t x = 5; x < 35; ++x) mask[y * 40 + x] = 1;
  for (float v : membrane_fill(40, 40, 1, flat, mask)) EXPECT_FLOAT_EQ(v, 0.3f);
  std::vector<std::uint8_t> all(16, 1);
  for (float v : membrane_fill(4, 4, 1, std::vector<float>(16, 7.0f), all)) EXPECT_EQ(v, 0.0f);
}

TEST(MembraneFill, SameBitsForAnyThreadCount) {
  const Picture p = ramp(100, 90, 10, 20, 70, 60);
  std::vector<float> one;
  {
    base::PoolThreadLimit limit(1);
    one = fill(p);
  }
  EXPECT_EQ(fill(p), one);
}

}  // namespace
}  // namespace osprane::inpaint::membrane
