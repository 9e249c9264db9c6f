#include "raw/codecs/crx/wavelet_plane.h"

#include <gtest/gtest.h>

#include <random>

#include "raw/codecs/testing/crx_encode.h"
#include "raw/codecs/testing/crx_reference.h"
#include "raw/containers/crx_container.h"

namespace osprane::raw::vendor::crx {
namespace {

using crx_testing::BitSink;
using crx_testing::ByteList;
using Values = std::vector<std::int32_t>;

TEST(CrxBandSizes, EdgesWidenTheHighBands) {
  // A plane 3000 wide with a right-hand neighbour and no left-hand one.
  auto sizes = band_sizes(3000, 2000, false, true);
  EXPECT_EQ(sizes[7], (BandSize{1501, 1000}));
  EXPECT_EQ(sizes[8], (BandSize{1501, 1000}));
  EXPECT_EQ(sizes[9], (BandSize{1501, 1000}));
  sizes = band_sizes(3000, 2000, true, true);
  EXPECT_EQ(sizes[7].width, 1502u);
  EXPECT_EQ(sizes[8].width, 1501u);
  // No neighbours, odd sizes: low parts take the odd sample.
  sizes = band_sizes(13, 7, false, false);
  EXPECT_EQ(sizes[7], (BandSize{6, 4}));
  EXPECT_EQ(sizes[8], (BandSize{7, 3}));
  EXPECT_EQ(sizes[9], (BandSize{6, 3}));
  EXPECT_EQ(sizes[4], (BandSize{3, 2}));  // level 2 of 7 x 4
  EXPECT_EQ(sizes[1], (BandSize{2, 1}));  // level 3 of 4 x 2
  EXPECT_EQ(sizes[0], (BandSize{2, 1}));
}

TEST(CrxQuantStep, Table) {
  EXPECT_EQ(quant_step(4), 1u);
  EXPECT_EQ(quant_step(5), 1u);
  EXPECT_EQ(quant_step(12), 2u);  // 160 / 64
  EXPECT_EQ(quant_step(44), 102u);
  EXPECT_EQ(quant_step(51), 228u);
}

Values sparse(std::mt19937& rng, std::size_t count, std::int32_t spread) {
  std::uniform_int_distribution<std::int32_t> v(-spread, spread);
  std::uniform_int_distribution<int> zero(0, 2);
  Values out(count);
  for (auto& x : out) x = zero(rng) == 0 ? v(rng) : 0;
  return out;
}

TEST(CrxDetailBand, RoundTripsAndZeroContext) {
  std::mt19937 rng(9);
  for (const auto& [n, h] : {std::pair<std::size_t, std::size_t>{1, 1}, {2, 5}, {9, 9}, {130, 7}}) {
    for (std::int32_t spread : {1, 20, 3000}) {
      const Values values = sparse(rng, n * h, spread);
      const auto decoded = detail_band(crx_testing::encode_detail_band(values, n, h), n, h);
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(*decoded, values);
    }
  }
  const ByteList all_zero = crx_testing::encode_detail_band(Values(40, 0), 8, 5);
  EXPECT_EQ(detail_band(all_zero, 8, 5), Values(40, 0));

  // After the run test in a zero context code word 0 is -1 and 1 is +1.
  BitSink minus;
  minus.bit(0);  // no run
  crx_testing::put_rice(minus, 0, 0);
  crx_testing::put_rice(minus, 0, 0);
  EXPECT_EQ(detail_band(minus.bytes(), 2, 1), (Values{-1, 0}));
  BitSink plus;
  plus.bit(0);
  crx_testing::put_rice(plus, 1, 0);
  crx_testing::put_rice(plus, 0, 0);
  EXPECT_EQ(detail_band(plus.bytes(), 2, 1), (Values{1, 0}));

  // Escapes raise k by two each; at k = 16 a prefix of 40 zeros gives a
  // coefficient beyond 21 signed bits.
  BitSink big;
  big.bit(0);
  crx_testing::put_rice(big, (1u << 21) - 2, 0);
  for (unsigned k = 2; k < 16; k += 2) crx_testing::put_rice(big, (1u << 21) - 1, k);
  big.put(0, 40);
  big.bit(1);
  big.put(0, 16);
  EXPECT_EQ(detail_band(big.bytes(), 10, 1).error(), corrupt("high-frequency coefficient outside precision"));
}

// The ten bands of a plane laid out in one buffer.
struct PlaneBytes {
  ByteList picture;
  std::vector<Subband> subbands;
};

PlaneBytes lay_out(const std::vector<crx_testing::BandData>& bands) {
  PlaneBytes out;
  for (const auto& band : bands) {
    Subband s;
    s.start = out.picture.size();
    out.picture.insert(out.picture.end(), band.stream.begin(), band.stream.end());
    out.picture.insert(out.picture.end(), band.padding, 0);
    s.end = out.picture.size();
    s.padding = band.padding;
    s.q = band.q;
    s.base = band.base;
    s.multiplier = band.multiplier;
    out.subbands.push_back(s);
  }
  return out;
}

std::vector<Values> random_coefficients(std::mt19937& rng, const std::array<BandSize, kWaveletBands>& sizes) {
  std::vector<Values> coefficients;
  std::uniform_int_distribution<std::int32_t> low(-600, 600);
  for (std::size_t i = 0; i < kWaveletBands; ++i) {
    const std::size_t count = sizes[i].width * sizes[i].height;
    if (i == 0) {
      Values v(count);
      for (auto& x : v) x = low(rng);
      coefficients.push_back(v);
    } else {
      coefficients.push_back(sparse(rng, count, 40));
    }
  }
  return coefficients;
}

TEST(CrxWaveletPlane, MatchesTheNumpyReference) {
  if (!crx_testing::have_numpy()) GTEST_SKIP() << "numpy for /usr/bin/python3 is not installed";
  std::mt19937 rng(21);
  std::uniform_int_distribution<unsigned> q(4, 44);
  std::vector<crx_testing::ReferenceCase> cases;
  std::vector<Values> ours;
  const std::pair<std::size_t, std::size_t> sizes[] = {{8, 8}, {13, 7}, {40, 22}, {97, 33}};
  for (const auto& [w, h] : sizes) {
    for (unsigned flags = 0; flags < 4; ++flags) {
      const bool left = flags & 1, right = flags & 2;
      const auto band_size = band_sizes(w, h, left, right);
      const auto coefficients = random_coefficients(rng, band_size);
      std::vector<std::uint8_t> steps;
      for (std::size_t i = 0; i < kWaveletBands; ++i) steps.push_back(static_cast<std::uint8_t>(q(rng)));
      const PlaneBytes plane = lay_out(crx_testing::wavelet_bands(coefficients, band_size, steps));
      const auto values = wavelet_plane(plane.subbands, plane.picture, w, h, left, right, std::nullopt);
      ASSERT_TRUE(values) << w << "x" << h << ": " << values.error();
      ours.push_back(*values);
      crx_testing::ReferenceCase c{{}, {steps.begin(), steps.end()}, w, h, kWaveletLevels, {left, right, false, false}};
      for (std::size_t i = 0; i < kWaveletBands; ++i) {
        c.bands.push_back({coefficients[i], band_size[i].width, band_size[i].height});
      }
      cases.push_back(std::move(c));
    }
  }
  const auto theirs = crx_testing::reference_reconstruct(cases);
  ASSERT_TRUE(theirs) << "the reference failed";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ours[i], (*theirs)[i]) << cases[i].width << "x" << cases[i].height << " case " << i;
  }
}

TEST(CrxWaveletPlane, WidthSearchCutsWiderRows) {
  std::mt19937 rng(4);
  const std::size_t w = 40, h = 22;
  const auto sizes = band_sizes(w, h, false, false);
  auto coefficients = random_coefficients(rng, sizes);
  auto bands = crx_testing::wavelet_bands(coefficients, sizes, std::vector<std::uint8_t>(10, 4));
  // Band 5 coded one column wider than its size; the extra column is cut.
  const BandSize s5 = sizes[5];
  Values wide;
  for (std::size_t y = 0; y < s5.height; ++y) {
    wide.insert(wide.end(), coefficients[5].begin() + static_cast<std::ptrdiff_t>(y * s5.width),
                coefficients[5].begin() + static_cast<std::ptrdiff_t>((y + 1) * s5.width));
    wide.push_back(static_cast<std::int32_t>(y) + 3);
  }
  bands[5].stream = crx_testing::encode_detail_band(wide, s5.width + 1, s5.height);
  ASSERT_FALSE(detail_band(bands[5].stream, s5.width, s5.height));
  const PlaneBytes wider = lay_out(bands);
  const PlaneBytes exact = lay_out(crx_testing::wavelet_bands(coefficients, sizes, std::vector<std::uint8_t>(10, 4)));
  const auto a = wavelet_plane(wider.subbands, wider.picture, w, h, false, false, std::nullopt);
  const auto b = wavelet_plane(exact.subbands, exact.picture, w, h, false, false, std::nullopt);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);

  // No width fits: the band is named.
  bands[5].stream.clear();
  const PlaneBytes broken = lay_out(bands);
  EXPECT_EQ(wavelet_plane(broken.subbands, broken.picture, w, h, false, false, std::nullopt).error(),
            RawError::corrupt("Canon CRX band 5): unsupported geometry or corrupt entropy"));
}

TEST(CrxDequantize, FixedAndAdaptiveSteps) {
  Subband fixed;
  fixed.q = 12;
  Values v{1, -2, 3};
  ASSERT_TRUE(dequantize(v, {3, 1}, fixed, 3, std::nullopt));
  EXPECT_EQ(v, (Values{2, -4, 6}));

  // A map 4 wide and 3 high with distinct values per entry.
  QpMap map;
  map.width = 4;
  map.height = 3;
  for (std::int32_t i = 0; i < 12; ++i) map.values.push_back(140 + i);
  Subband adaptive;
  adaptive.adaptive = true;
  adaptive.base = 5;
  adaptive.multiplier = 8;  // step = base + quant_step(QP - 124)
  auto step = [](std::int32_t qp) { return 5 + static_cast<std::int32_t>(quant_step(static_cast<unsigned>(qp - 124))); };

  // Band 8 (finest level): map row y, column x / 4.
  Values finest(16 * 3, 1);
  ASSERT_TRUE(dequantize(finest, {16, 3}, adaptive, 8, map));
  for (std::size_t y = 0; y < 3; ++y) {
    for (std::size_t x = 0; x < 16; ++x) {
      EXPECT_EQ(finest[y * 16 + x], step(map.values[y * 4 + x / 4])) << x << "," << y;
    }
  }
  // Band 5 (middle level): rows 2y and 2y + 1 averaged (the last row
  // reused), column x / 2.
  Values middle(8 * 2, 1);
  ASSERT_TRUE(dequantize(middle, {8, 2}, adaptive, 5, map));
  for (std::size_t x = 0; x < 8; ++x) {
    EXPECT_EQ(middle[x], step((map.values[x / 2] + map.values[4 + x / 2]) / 2));
    EXPECT_EQ(middle[8 + x], step(map.values[8 + x / 2]));
  }
  // A zero multiplier: the base step everywhere, any band.
  Subband flat = adaptive;
  flat.multiplier = 0;
  Values low(4, 3);
  ASSERT_TRUE(dequantize(low, {2, 2}, flat, 0, map));
  EXPECT_EQ(low, Values(4, 15));
}

TEST(CrxDequantize, Refusals) {
  QpMap map{{150, 150, 150, 150}, 2, 2};
  Subband adaptive;
  adaptive.adaptive = true;
  adaptive.base = 1;
  adaptive.multiplier = 1;
  Subband fixed;
  fixed.q = 45;
  struct Case {
    const char* name;
    Subband band;
    unsigned index;
    BandSize size;
    std::optional<QpMap> qp;
    Values values;
    RawError error;
  };
  Subband huge_base = adaptive;
  huge_base.base = 0x7FFFFFFF;
  Subband big = adaptive;
  big.base = 1'000'000;
  const Case cases[] = {
      {"fixed q", fixed, 3, {1, 1}, std::nullopt, {1}, RawError::unsupported("Canon CRX quantization value 45")},
      {"no map", adaptive, 8, {1, 1}, std::nullopt, {1}, corrupt("missing QP map")},
      {"low band", adaptive, 2, {1, 1}, map, {1}, RawError::unsupported("Canon CRX adaptive low-frequency quantization")},
      {"column outside", adaptive, 8, {9, 1}, map, Values(9, 1), corrupt("QP coordinate outside map")},
      {"row outside", adaptive, 5, {1, 2}, map, Values(2, 1), corrupt("QP coordinate outside map")},
      {"below table", adaptive, 8, {1, 1}, QpMap{{100}, 1, 1}, {1}, corrupt("QP value outside quantization table")},
      {"above table", adaptive, 8, {1, 1}, QpMap{{380}, 1, 1}, {1}, corrupt("QP value outside quantization table")},
      {"q not decoded", adaptive, 8, {1, 1}, QpMap{{176}, 1, 1}, {1},
       RawError::unsupported("Canon CRX quantization value 52")},
      {"step", huge_base, 8, {1, 1}, map, {1}, corrupt("adaptive quantization step outside precision")},
      {"product", big, 8, {1, 1}, map, {5000}, corrupt("dequantized coefficient overflow")},
  };
  for (const Case& c : cases) {
    Values v = c.values;
    const auto result = dequantize(v, c.size, c.band, c.index, c.qp);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST(CrxWaveletPlane, BandBytes) {
  std::mt19937 rng(2);
  const auto sizes = band_sizes(8, 8, false, false);
  const PlaneBytes good = lay_out(crx_testing::wavelet_bands(random_coefficients(rng, sizes), sizes,
                                                             std::vector<std::uint8_t>(10, 4)));
  auto padded = good.subbands;
  padded[3].padding = static_cast<std::uint32_t>(padded[3].end - padded[3].start + 1);
  EXPECT_EQ(wavelet_plane(padded, good.picture, 8, 8, false, false, std::nullopt).error(),
            corrupt("band padding exceeds its size"));
  auto outside = good.subbands;
  outside[9].end = good.picture.size() + 1;
  EXPECT_EQ(wavelet_plane(outside, good.picture, 8, 8, false, false, std::nullopt).error(),
            corrupt("band data outside sample"));
}

}  // namespace
}  // namespace osprane::raw::vendor::crx
