#include "raw/binned.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/parallel.h"
#include "raw/normalize.h"
#include "raw/testing/images.h"

namespace osprane::raw {
namespace {

using testing::mosaic;

// Samples normalise to value / 1000 with white 1000.
RawImage thousandths(std::size_t width, std::size_t height,
                     const std::function<std::uint16_t(std::size_t, std::size_t)>& sample) {
  RawImage image = mosaic(width, height, sample);
  image.white = {1000};
  return image;
}

TEST(CanBin, FactorsAndPatterns) {
  RawImage image = thousandths(16, 16, [](std::size_t, std::size_t) { return std::uint16_t{0}; });
  EXPECT_TRUE(can_bin(image, 2));
  EXPECT_FALSE(can_bin(image, 3));
  EXPECT_TRUE(can_bin(image, 4));
  EXPECT_FALSE(can_bin(image, 1));
  EXPECT_FALSE(can_bin(image, binned::kMaxFactor + 2));
  image.cfa = Cfa::xtrans();
  EXPECT_FALSE(can_bin(image, 2));  // the block at phase (0, 0) is all green
  EXPECT_TRUE(can_bin(image, 6));
  image.cfa = Cfa::bayer_static("RGGB");
  image.pixel_aspect = 1.5f;
  EXPECT_FALSE(can_bin(image, 2));
  image.pixel_aspect = 1.0f;
  image.cfa.reset();
  EXPECT_FALSE(can_bin(image, 2));
}

TEST(Bin, QuadMeansAndEmptyMask) {
  RawImage image = thousandths(4, 2, [](std::size_t x, std::size_t y) -> std::uint16_t {
    constexpr std::uint16_t values[2][4] = {{100, 200, 500, 600}, {300, 400, 700, 800}};
    return values[y][x];
  });
  const auto result = develop_binned_masked(image, 2, 0.99f);
  ASSERT_TRUE(result && *result);
  const BinnedImage& b = **result;
  ASSERT_EQ(b.image.width, 2u);
  ASSERT_EQ(b.image.height, 1u);
  EXPECT_FLOAT_EQ(b.image.at(0, 0)[0], 0.1f);
  EXPECT_FLOAT_EQ(b.image.at(0, 0)[1], 0.25f);
  EXPECT_FLOAT_EQ(b.image.at(0, 0)[2], 0.4f);
  EXPECT_FLOAT_EQ(b.image.at(1, 0)[1], 0.65f);
  EXPECT_EQ(b.mask, (std::vector<std::uint8_t>{0, 0}));
}

TEST(Bin, ClippedColoursKeepTheirMaximumOrAreMarked) {
  // f = 2: one red cell of 1.2.
  RawImage quad = thousandths(2, 2, [](std::size_t x, std::size_t y) -> std::uint16_t {
    return x == 0 && y == 0 ? 1200 : 100;
  });
  EXPECT_FLOAT_EQ((**develop_binned(quad, 2, 0.99f)).at(0, 0)[0], 1.2f);
  const auto masked = develop_binned_masked(quad, 2, 0.99f);
  EXPECT_FLOAT_EQ((**masked).image.at(0, 0)[0], 1.2f);
  EXPECT_EQ((**masked).mask[0], 1);
  // f = 4: red cells of 1.2 and 0.4 (and two more of 0.4).
  RawImage block = thousandths(4, 4, [](std::size_t x, std::size_t y) -> std::uint16_t {
    if (x % 2 == 0 && y % 2 == 0) return x == 0 && y == 0 ? 1200 : 400;
    return 100;
  });
  EXPECT_FLOAT_EQ((**develop_binned(block, 4, 0.99f)).at(0, 0)[0], 1.2f);
  EXPECT_FLOAT_EQ((**develop_binned_masked(block, 4, 0.99f)).image.at(0, 0)[0], 0.6f);
  EXPECT_EQ((**develop_binned_masked(block, 4, 0.99f)).mask[0], 1);
}

TEST(Bin, RegionFromTheDefaultCrop) {
  RawImage image = thousandths(4002, 3002, [](std::size_t, std::size_t) { return std::uint16_t{500}; });
  image.active_area = {1, 1, 4001, 3001};
  image.crop = {0, 0, 1, 3001};  // narrower than a block: the whole active area
  auto result = develop_binned(image, 2, 0.99f);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((**result).width, 2000u);
  EXPECT_EQ((**result).height, 1500u);
  image.crop = {10, 20, 100, 60};
  result = develop_binned(image, 4, 0.99f);
  EXPECT_EQ((**result).width, 25u);
  EXPECT_EQ((**result).height, 15u);
}

TEST(Bin, PhaseFollowsTheActiveAreaAndCrop) {
  // Colour-coded samples: red 100, green 200, blue 300 in image coordinates.
  auto coded = [](std::size_t x, std::size_t y) -> std::uint16_t {
    const std::uint8_t c = Cfa::bayer_static("RGGB").color_at(x, y);
    return static_cast<std::uint16_t>(100 * (c + 1));
  };
  RawImage image = thousandths(12, 12, coded);
  image.active_area = {1, 0, 10, 12};
  image.crop = {1, 1, 8, 8};
  const auto out = develop_binned(image, 2, 0.99f);
  ASSERT_TRUE(out && *out);
  for (const auto& p : (**out).pixels) {
    EXPECT_FLOAT_EQ(p[0], 0.1f);
    EXPECT_FLOAT_EQ(p[1], 0.2f);
    EXPECT_FLOAT_EQ(p[2], 0.3f);
  }
}

TEST(Bin, OpcodeListsDecideThePath) {
  RawImage image = thousandths(8, 8, [](std::size_t, std::size_t) { return std::uint16_t{100}; });
  image.opcodes.list3.push_back(opcodes::TrimBounds{});
  EXPECT_FALSE(*develop_binned(image, 2, 0.99f));
  image.opcodes.list3.clear();
  opcodes::ScalePerRow twice;
  twice.area = {0, 0, 8, 8, 0, 1, 1, 1};
  twice.values = std::vector<float>(8, 2.0f);
  image.opcodes.list1.push_back(twice);
  const auto out = develop_binned(image, 2, 0.99f);
  ASSERT_TRUE(out && *out);
  EXPECT_FLOAT_EQ((**out).at(0, 0)[1], 0.2f);
}

TEST(Bin, ErrorsAndRefusals) {
  RawImage image = thousandths(8, 8, [](std::size_t, std::size_t) { return std::uint16_t{0}; });
  image.data = U16Samples(7);
  EXPECT_EQ(bin(image, 2, true, 0.99f).error(), RawError::corrupt("data length mismatch"));
  RawImage small = thousandths(3, 3, [](std::size_t, std::size_t) { return std::uint16_t{0}; });
  EXPECT_FALSE(*bin(small, 4, true, 0.99f));
}

TEST(BlockLayout, CountsColours) {
  const auto layout = binned::block_layout(Cfa::bayer_static("GRBG"), 2, 1, 1);
  EXPECT_EQ(layout.colours, (std::vector<std::uint8_t>{1, 2, 0, 1}));
  EXPECT_EQ(layout.counts, (std::array<std::size_t, 3>{1, 2, 1}));
}

TEST(Bin, SameResultForAnyThreadCount) {
  RawImage image = thousandths(203, 151, [](std::size_t x, std::size_t y) { return std::uint16_t((x * 31 + y * 17) % 1100); });
  image.black = BlackLevel{{1, 2, 3, 4}, 2, 2, {}, std::vector<float>(151, 0.5f)};
  const auto many = develop_binned_masked(image, 4, 0.99f);
  base::PoolThreadLimit one(1);
  const auto single = develop_binned_masked(image, 4, 0.99f);
  EXPECT_EQ((**many).image, (**single).image);
  EXPECT_EQ((**many).mask, (**single).mask);
}

// Every Bayer phase and even factor against a plain walk over each block in
// row-major order: the same sums, maxima and mask bits, to the bit.
TEST(Bin, BayerBlocksMatchARowMajorWalk) {
  const char* const patterns[] = {"RGGB", "GBRG", "BGGR", "GRBG"};
  for (const char* pattern : patterns) {
    for (const std::size_t f : {2u, 4u, 6u, 16u}) {
      for (const bool keep : {true, false}) {
        SCOPED_TRACE(std::string(pattern) + " f=" + std::to_string(f) + (keep ? " keep" : " masked"));
        RawImage image = thousandths(70, 53, [](std::size_t x, std::size_t y) {
          return std::uint16_t((x * 7919 + y * 104729 + x * y * 31) % 1250);
        });
        image.cfa = Cfa::bayer_static(pattern);
        image.crop = {1, 3, 67, 49};
        const auto result = bin(image, f, keep, 0.99f);
        ASSERT_TRUE(result && *result);
        const BinnedImage& b = **result;
        const float scale = plane_scale(image, 0);
        ASSERT_EQ(b.image.width, 67 / f);
        ASSERT_EQ(b.image.height, 49 / f);
        for (std::size_t oy = 0; oy < b.image.height; ++oy) {
          for (std::size_t ox = 0; ox < b.image.width; ++ox) {
            float sums[3] = {0, 0, 0};
            float maxima[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                               std::numeric_limits<float>::lowest()};
            std::size_t counts[3] = {0, 0, 0};
            for (std::size_t j = 0; j < f; ++j) {
              for (std::size_t k = 0; k < f; ++k) {
                const std::size_t x = 1 + ox * f + k, y = 3 + oy * f + j;
                const std::size_t c = std::min<std::size_t>(image.cfa->color_at(x, y), 2);
                const float v = (static_cast<float>((*image.data.u16())[y * image.width + x]) - 0.0f) * scale;
                sums[c] += v;
                maxima[c] = std::fmax(maxima[c], v);
                ++counts[c];
              }
            }
            std::uint8_t bits = 0;
            for (std::size_t c = 0; c < 3; ++c) {
              const bool clipped = maxima[c] >= 0.99f;
              const float want = clipped && keep ? maxima[c] : sums[c] * (1.0f / static_cast<float>(counts[c]));
              EXPECT_EQ(b.image.at(ox, oy)[c], want) << ox << "," << oy << " channel " << c;
              if (clipped) bits |= static_cast<std::uint8_t>(1u << c);
            }
            EXPECT_EQ(b.mask[oy * b.image.width + ox], bits) << ox << "," << oy;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace osprane::raw
