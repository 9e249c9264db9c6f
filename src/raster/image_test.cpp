#include "raster/image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <utility>

#include "color/transfer.h"

namespace osprane::raster {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(ParRows, CutsTheListIntoRowsWithAShortLastRow) {
  struct Case {
    std::size_t length, width;
    std::vector<std::pair<std::size_t, std::size_t>> rows;  // (y, length)
  };
  const Case cases[] = {
      {10, 0, {}},
      {0, 4, {}},
      {10, 4, {{0, 4}, {1, 4}, {2, 2}}},
      {8, 4, {{0, 4}, {1, 4}}},
      {3, 5, {{0, 3}}},
  };
  for (const Case& c : cases) {
    std::vector<int> list(c.length);
    std::mutex lock;
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    par_rows(std::span<int>(list), c.width, [&](std::size_t y, std::span<int> row) {
      std::lock_guard guard(lock);
      seen.emplace_back(y, row.size());
      EXPECT_EQ(row.data(), list.data() + y * c.width);
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.rows) << c.length << " elements, width " << c.width;
  }
}

TEST(ParRows, RunsOnPlainListsOfOtherTypes) {
  std::vector<std::array<std::uint16_t, 3>> out(6 * 1000);
  par_rows(std::span(out), 6, [](std::size_t y, std::span<std::array<std::uint16_t, 3>> row) {
    for (auto& p : row) p = {static_cast<std::uint16_t>(y), 1, 2};
  });
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i][0], i / 6);
}

TEST(FromFn, CallsOncePerPixelInRowOrder) {
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  const Image<int> image = from_fn(3, 2, [&](std::size_t x, std::size_t y) {
    calls.emplace_back(x, y);
    return static_cast<int>(10 * y + x);
  });
  const std::vector<std::pair<std::size_t, std::size_t>> expected{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.pixels.to_vector(), (std::vector<int>{0, 1, 2, 10, 11, 12}));
  EXPECT_EQ(image.at(2, 1), 12);
}

TEST(Map, ChangesThePixelTypeAndKeepsTheSize) {
  const Image<Rgb> rgb = from_fn(5, 3, [](std::size_t x, std::size_t y) { return Rgb{float(x), float(y), 1.0f}; });
  const Image<float> sums = map(rgb, [](const Rgb& p) { return p[0] + p[1] + p[2]; });
  ASSERT_EQ(sums.width, 5u);
  ASSERT_EQ(sums.height, 3u);
  EXPECT_EQ(sums.at(4, 2), 7.0f);
}

TEST(Map, ZeroWideImageKeepsItsHeightWithoutCallingF) {
  const Image<float> empty{PixelList<float>(), 0, 5};
  std::atomic<int> calls = 0;
  const Image<float> out = map(empty, [&](float v) {
    ++calls;
    return v;
  });
  EXPECT_EQ(out.width, 0u);
  EXPECT_EQ(out.height, 5u);
  EXPECT_TRUE(out.pixels.empty());
  EXPECT_EQ(calls, 0);
}

TEST(Map, ImageWithTooFewPixelsIsAContractFailure) {
  const Image<float> broken{PixelList<float>(5), 3, 2};
  EXPECT_THROW(map(broken, [](float v) { return v; }), base::ContractFailure);
  Image<float> also = broken;
  EXPECT_THROW(map_in_place(also, [](float v) { return v; }), base::ContractFailure);
}

TEST(MapInPlace, ReplacesEveryPixel) {
  Image<Rgb> image = from_fn(7, 9, [](std::size_t x, std::size_t y) { return Rgb{float(x), float(y), 0.0f}; });
  map_in_place(image, [](const Rgb& p) { return Rgb{p[1], p[0], 2.0f}; });
  EXPECT_EQ(image.at(6, 8), (Rgb{8.0f, 6.0f, 2.0f}));
}

TEST(ZipMap, SizeMismatchFailsEvenWithEqualPixelCounts) {
  const Image<float> a{PixelList<float>(6), 3, 2};
  const Image<float> b{PixelList<float>(6), 2, 3};
  try {
    zip_map(a, b, [](float x, float y) { return x + y; });
    FAIL() << "no contract failure";
  } catch (const base::ContractFailure& failure) {
    EXPECT_THAT(failure.what(), StartsWith("zip_map: size mismatch"));
    EXPECT_THAT(failure.what(), HasSubstr("(3, 2)"));
    EXPECT_THAT(failure.what(), HasSubstr("(2, 3)"));
  }
}

TEST(ZipMap, LargerValueSkipsNaN) {
  const Image<float> a{PixelList<float>{NaN, 1.0f, 2.0f}, 3, 1};
  const Image<float> b{PixelList<float>{1.0f, NaN, 3.0f}, 3, 1};
  const Image<float> out = zip_map(a, b, [](float x, float y) { return base::nan_max(x, y); });
  EXPECT_EQ(out.pixels.to_vector(), (std::vector<float>{1.0f, 1.0f, 3.0f}));
}

TEST(ByteViews, FromBytesNeedsExactlyFourBytesPerPixel) {
  std::vector<std::uint8_t> bytes(16);
  std::iota(bytes.begin(), bytes.end(), 0);
  EXPECT_FALSE(from_bytes(2, 2, std::span(bytes).first(15)).has_value());
  EXPECT_FALSE(from_bytes(2, 2, std::span(bytes).first(0)).has_value());
  const auto huge = std::numeric_limits<std::size_t>::max();
  EXPECT_FALSE(from_bytes(huge, 2, bytes).has_value());
  EXPECT_FALSE(from_bytes(huge / 4 + 1, 1, std::span<const std::uint8_t>()).has_value());

  const auto image = from_bytes(2, 2, bytes);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->pixels[0], (Rgba8{0, 1, 2, 3}));
  EXPECT_EQ(image->pixels[3], (Rgba8{12, 13, 14, 15}));
  EXPECT_EQ(as_bytes(*image), bytes);

  const auto empty = from_bytes(0, 7, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->width, 0u);
  EXPECT_EQ(empty->height, 7u);
  EXPECT_TRUE(as_bytes(*empty).empty());
}

TEST(Srgb, EncodesThroughTheSquareRootTable) {
  const std::pair<float, std::uint8_t> cases[] = {
      {0.0f, 0}, {1.0f, 255}, {2.0f, 255}, {-1.0f, 0}, {NaN, 0}, {0.5f, 188}, {0.18f, 118},
      {std::numeric_limits<float>::infinity(), 255}, {-std::numeric_limits<float>::infinity(), 0}, {-0.0f, 0},
  };
  for (const auto& [value, code] : cases) {
    const Image<Rgb> image{PixelList<Rgb>{Rgb{value, value, value}}, 1, 1};
    const Image<Rgba8> out = to_srgb8(image);
    EXPECT_EQ(out.pixels[0], (Rgba8{code, code, code, 255})) << value;
  }
}

// Rows are encoded four pixels at a time with a one-pixel tail; every
// channel of every position must follow the table's reading rule.
TEST(Srgb, WideRowsEncodeEveryChannelByTheRule) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values{0.0f, -0.0f, 1.0f, 2.0f, -1.0f, NaN, 0.5f, 0.18f, inf, -inf, 1e-9f, 0.99999994f,
                                  0.0031308f, 0.04f, 1.0000001f, 0.7f, 3e-5f, -NaN, 0.25f, 0.6f, 0.123f};
  for (std::size_t width : {1, 3, 4, 5, 7, 8, 9}) {
    std::size_t i = 0;
    const Image<Rgb> image = from_fn(width, 3, [&](std::size_t, std::size_t) {
      Rgb p;
      for (float& c : p) c = values[i++ % values.size()];
      return p;
    });
    const Image<Rgba8> out = to_srgb8(image);
    for (std::size_t k = 0; k < image.pixels.size(); ++k) {
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(out.pixels[k][c], color::encode_srgb8(image.pixels[k][c])) << width << " " << k << " " << c;
      ASSERT_EQ(out.pixels[k][3], 255);
    }
  }
}

TEST(Srgb, DecodesZeroAndFullExactlyAndIgnoresAlpha) {
  const Image<Rgba8> image{PixelList<Rgba8>{Rgba8{0, 255, 128, 0}, Rgba8{0, 255, 128, 200}}, 2, 1};
  const Image<Rgb> out = to_linear(image);
  EXPECT_EQ(out.pixels[0][0], 0.0f);
  EXPECT_EQ(out.pixels[0][1], 1.0f);
  EXPECT_EQ(out.pixels[0][2], color::dec_lut()[128]);
  EXPECT_EQ(out.pixels[0], out.pixels[1]);
}

TEST(Srgb, EveryCodeSurvivesARoundTrip) {
  const Image<Rgba8> codes = from_fn(256, 3, [](std::size_t x, std::size_t y) {
    const auto c = static_cast<std::uint8_t>(x);
    return Rgba8{c, static_cast<std::uint8_t>(255 - x), c, static_cast<std::uint8_t>(y * 7)};
  });
  const Image<Rgba8> back = to_srgb8(to_linear(codes));
  for (std::size_t i = 0; i < codes.pixels.size(); ++i) {
    Rgba8 expected = codes.pixels[i];
    expected[3] = 255;
    ASSERT_EQ(back.pixels[i], expected) << i;
  }
}

TEST(Luminance, UsesRoundedRec2020WeightsInOrder) {
  const Image<Rgb> image{PixelList<Rgb>{Rgb{1, 1, 1}, Rgb{1, 0, 0}, Rgb{0, 0, 2}}, 3, 1};
  const Image<float> y = luminance(image);
  EXPECT_EQ(y.pixels[0], 0.99999994f);
  EXPECT_EQ(y.pixels[1], 0.2627f);
  EXPECT_EQ(y.pixels[2], 0.0593f * 2.0f);
}

TEST(PixelList, BehavesLikeAVectorOfValues) {
  PixelList<float> list(3);
  EXPECT_EQ(list.to_vector(), (std::vector<float>{0, 0, 0}));
  list.push_back(4.0f);
  list.resize(6);
  EXPECT_EQ(list.to_vector(), (std::vector<float>{0, 0, 0, 4, 0, 0}));
  PixelList<float> copy = list;
  copy[0] = 1.0f;
  EXPECT_EQ(list[0], 0.0f);
  const float* before = copy.data();
  copy.resize(2);
  EXPECT_EQ(copy.data(), before);
  EXPECT_THROW(copy.at(2), base::ContractFailure);
  // Large lists are zeroed and copied by the pool; the values must not care.
  PixelList<Rgb> big(1 << 20);
  EXPECT_TRUE(std::all_of(big.begin(), big.end(), [](const Rgb& p) { return p == Rgb{0, 0, 0}; }));
  big[12345] = Rgb{1, 2, 3};
  const PixelList<Rgb> big_copy = big;
  EXPECT_TRUE(big_copy == big);
}

TEST(Image, RowAndPixelAccessCheckTheirBounds) {
  Image<float> image{PixelList<float>(6), 3, 2};
  EXPECT_EQ(image.row(1).size(), 3u);
  EXPECT_THROW(image.row(2), base::ContractFailure);
  EXPECT_THROW(image.at(3, 0), base::ContractFailure);
  const Image<float> huge{PixelList<float>(), std::numeric_limits<std::size_t>::max(), 2};
  EXPECT_THROW(huge.pixel_count(), base::ContractFailure);
}

}  // namespace
}  // namespace osprane::raster
