#include "raw/codecs/crx/inverse_wavelet.h"

#include <gtest/gtest.h>

#include <random>

#include "raw/codecs/testing/crx_reference.h"

namespace osprane::raw::vendor::crx_wavelet {
namespace {

using Values = std::vector<std::int32_t>;

Values line(const Values& low, const Values& high, std::size_t n, bool lead, bool trail) {
  Values out(n, -99);
  const auto ok = inverse_line(low, high, out, lead, trail);
  EXPECT_TRUE(ok) << ok.error();
  return out;
}

TEST(CrxInverseLine, WorkedExamples) {
  EXPECT_EQ(line({7}, {}, 1, false, false), Values{7});
  // 10 - floor(10 / 4), then 4 + floor(16 / 2).
  EXPECT_EQ(line({10}, {4}, 2, false, false), (Values{8, 12}));
  // The last odd sample uses the last even sample twice; the first even
  // sample uses high[0] twice.
  // even: 10 - floor((1 + 1 + 2) / 4) = 9, 20 - floor((1 + 3 + 2) / 4) = 19
  // odd: 1 + floor((9 + 19) / 2) = 15, 3 + floor((19 + 19) / 2) = 22
  EXPECT_EQ(line({10, 20}, {1, 3}, 4, false, false), (Values{9, 15, 19, 22}));
  // Lead and trail: 3 low and 4 high values for 4 samples; the last odd
  // sample uses the even value computed from the third low value.
  // even: 10 - floor((1 + 2 + 2) / 4) = 9, 20 - floor((2 + 3 + 2) / 4) = 19
  // extra: 30 - floor((3 + 4 + 2) / 4) = 28
  // odd: 2 + floor((9 + 19) / 2) = 16, 3 + floor((19 + 28) / 2) = 26
  EXPECT_EQ(line({10, 20, 30}, {1, 2, 3, 4}, 4, true, true), (Values{9, 16, 19, 26}));
  // Floor division of negative sums: (-3 + 0 + 2) / 4 floors to -1, so
  // out[0] = 0 + 1; then 0 + floor((1 + 1) / 2).
  EXPECT_EQ(line({0}, {-3, 0}, 2, true, false), (Values{1, 1}));
  // low 0, high -1: even = 0 - floor((-1 - 1 + 2) / 4) = 0; odd = -1 + 0.
  EXPECT_EQ(line({0}, {-1}, 2, false, false), (Values{0, -1}));
  // even = 1 - floor((-2 - 2 + 2) / 4) = 2; odd = -2 + floor((2 + 2) / 2) = 0.
  EXPECT_EQ(line({1}, {-2}, 2, false, false), (Values{2, 0}));
  // The odd sample between 0 and -1: 0 + floor(-1 / 2) = -1.
  EXPECT_EQ(line({0, -1}, {0}, 3, false, false), (Values{0, -1, -1}));
}

TEST(CrxInverseLine, GeometryAndOverflow) {
  Values out(4);
  EXPECT_EQ(inverse_line(Values{1, 2}, Values{1}, out, false, false).error(), corrupt());
  EXPECT_EQ(inverse_line(Values{1, 2, 3}, Values{1, 2}, out, false, false).error(), corrupt());
  EXPECT_EQ(inverse_line(Values{1, 2}, Values{1, 2, 3}, out, false, false).error(), corrupt());
  Values none;
  EXPECT_EQ(inverse_line(Values{}, Values{}, none, false, false).error(), corrupt());
  EXPECT_EQ(corrupt(), RawError::corrupt("invalid CRX wavelet subband geometry"));
  Values two(2);
  EXPECT_EQ(inverse_line(Values{INT32_MIN}, Values{INT32_MAX}, two, false, false).error(),
            RawError::corrupt("CRX wavelet coefficient overflow"));
  EXPECT_EQ(inverse_line(Values{INT32_MAX - 10}, Values{100}, two, false, false).error(),
            RawError::corrupt("CRX wavelet coefficient overflow"));
}

Band random_band(std::mt19937& rng, std::size_t w, std::size_t h, std::int32_t spread) {
  std::uniform_int_distribution<std::int32_t> v(-spread, spread);
  Band band{Values(w * h), w, h};
  for (auto& x : band.values) x = v(rng);
  return band;
}

// The bands of an image of width x height with `levels` levels.
std::vector<Band> random_bands(std::mt19937& rng, std::size_t width, std::size_t height, unsigned levels, Edges e,
                               std::int32_t spread) {
  std::vector<std::pair<std::size_t, std::size_t>> sizes{{width, height}};
  for (unsigned j = 0; j < levels; ++j) {
    sizes.push_back({low_length(sizes.back().first, e.right), low_length(sizes.back().second, e.bottom)});
  }
  std::vector<Band> bands{random_band(rng, sizes[levels].first, sizes[levels].second, spread)};
  for (unsigned t = 0; t < levels; ++t) {
    const auto [m, n] = sizes[levels - 1 - t];
    const std::size_t lw = low_length(m, e.right), lh = low_length(n, e.bottom);
    const std::size_t hw = high_length(m, e.left, e.right), hh = high_length(n, e.top, e.bottom);
    bands.push_back(random_band(rng, hw, lh, spread));
    bands.push_back(random_band(rng, lw, hh, spread));
    bands.push_back(random_band(rng, hw, hh, spread));
  }
  return bands;
}

TEST(CrxReconstruct, MatchesTheNumpyReference) {
  if (!crx_testing::have_numpy()) GTEST_SKIP() << "numpy for /usr/bin/python3 is not installed";
  std::mt19937 rng(11);
  std::vector<crx_testing::ReferenceCase> cases;
  std::vector<Values> ours;
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {2, 3}, {5, 4}, {16, 16}, {37, 23}, {64, 9}};
  for (const auto& [w, h] : sizes) {
    for (unsigned flags = 0; flags < 16; ++flags) {
      const Edges e{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
      for (unsigned levels : {1u, 3u}) {
        auto bands = random_bands(rng, w, h, levels, e, 4000);
        const auto image = reconstruct(bands, w, h, levels, e);
        ASSERT_TRUE(image) << w << "x" << h << " flags " << flags << ": " << image.error();
        ours.push_back(*image);
        cases.push_back({std::move(bands), {}, w, h, levels, e});
      }
    }
  }
  const auto theirs = crx_testing::reference_reconstruct(cases);
  ASSERT_TRUE(theirs) << "the reference failed";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(ours[i], (*theirs)[i]) << c.width << "x" << c.height << " levels " << c.levels << " edges "
                                     << c.edges.left << c.edges.right << c.edges.top << c.edges.bottom;
  }
}

TEST(CrxReconstruct, GeometryChecks) {
  std::mt19937 rng(5);
  const Edges none{};
  auto bands = random_bands(rng, 20, 12, 3, none, 10);
  ASSERT_TRUE(reconstruct(bands, 20, 12, 3, none));
  // With no levels the one band is the image.
  const auto single = reconstruct({bands[0]}, bands[0].width, bands[0].height, 0, none);
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, bands[0].values);

  EXPECT_EQ(reconstruct(bands, 20, 12, 2, none).error(), corrupt());  // 10 bands for 2 levels
  EXPECT_EQ(reconstruct(bands, 20, 12, 4, none).error(), corrupt());
  EXPECT_EQ(reconstruct(bands, 0, 12, 3, none).error(), corrupt());
  EXPECT_EQ(reconstruct(bands, 22, 12, 3, none).error(), corrupt());  // the chain disagrees
  EXPECT_EQ(reconstruct(bands, 20, 12, 3, Edges{false, true, false, false}).error(), corrupt());
  auto short_band = bands;
  short_band[5].values.pop_back();
  EXPECT_EQ(reconstruct(short_band, 20, 12, 3, none).error(), corrupt());
  auto swapped = bands;
  std::swap(swapped[7].width, swapped[7].height);
  EXPECT_EQ(reconstruct(swapped, 20, 12, 3, none).error(), corrupt());
  EXPECT_EQ(reconstruct({Band{{1}, 1, 1}}, 1u << 16, (1u << 14) + 1, 0, none).error(),
            RawError::limit("CRX wavelet image size"));
}

}  // namespace
}  // namespace osprane::raw::vendor::crx_wavelet
