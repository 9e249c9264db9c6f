#include "codecs/jpeg_par.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "base/contract.h"
#include "base/hash.h"
#include "base/parallel.h"
#include "codecs/internal/jpeg_blocks.h"
#include "codecs/testing/jpeg_check.h"

namespace osprane::codecs::jpeg_par {
namespace {

using testing::decode_rgb;
using testing::header_segments;
using testing::scan_markers;
using testing::synthetic_photo;

std::vector<std::uint8_t> markers_of(const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::uint8_t> m;
  for (const auto& s : header_segments(jpeg)) m.push_back(s.marker);
  return m;
}

TEST(JpegParTables, QualityScaling) {
  EXPECT_EQ(quant_tables(0), quant_tables(1));
  EXPECT_EQ(quant_tables(1)[0][0], 255);  // 16 × 5000 / 100 saturates
  EXPECT_EQ(quant_tables(25)[0][0], 32);  // scale 200
  const auto best = quant_tables(100);
  EXPECT_EQ(best, quant_tables(255));
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 64; ++k) EXPECT_EQ(best[t][k], 1);
  const auto annex = quant_tables(50);
  EXPECT_EQ(annex[0][0], 16);
  EXPECT_EQ(annex[0][63], 99);
  EXPECT_EQ(annex[1][0], 17);
  EXPECT_EQ(annex[1][63], 99);
  EXPECT_EQ(quant_tables(90)[0][0], 3);  // 16 × 20 = 320 → (320 + 50) / 100
}

// The AAN transform with its scaling undone equals the textbook DCT
// divided by the quantiser, to within rounding.
TEST(JpegParTransform, MatchesReferenceDct) {
  QuantTable ones;
  ones.fill(1);
  const Divisors d = divisors(ones);
  std::uint32_t seed = 7;
  for (int trial = 0; trial < 50; ++trial) {
    Block b;
    for (float& v : b) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<float>((seed >> 16) % 256) - 128.0f;
    }
    const Coefficients c = fdct_quant(b, d);
    for (int u = 0; u < 8; ++u) {
      for (int v = 0; v < 8; ++v) {
        double sum = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            sum += b[y * 8 + x] * std::cos((2 * x + 1) * v * std::numbers::pi / 16) *
                   std::cos((2 * y + 1) * u * std::numbers::pi / 16);
        const double cu = u == 0 ? std::sqrt(0.5) : 1, cv = v == 0 ? std::sqrt(0.5) : 1;
        const double expected = 0.25 * cu * cv * sum;
        EXPECT_NEAR(c[u * 8 + v], expected, 0.51) << u << "," << v;
      }
    }
  }
  // Halves round away from zero: a flat block of 4 has DC exactly 4 × 8 / 8 / q.
  Block flat;
  flat.fill(4.0f);
  QuantTable eights;
  eights.fill(8);
  EXPECT_EQ(fdct_quant(flat, divisors(eights))[0], 4);  // 32 / 8
  flat.fill(-2.0f);
  EXPECT_EQ(fdct_quant(flat, divisors(eights))[0], -2);
  QuantTable sixteen;
  sixteen.fill(64);
  flat.fill(4.0f);
  EXPECT_EQ(fdct_quant(flat, divisors(sixteen))[0], 1);  // 0.5 → 1
  flat.fill(-4.0f);
  EXPECT_EQ(fdct_quant(flat, divisors(sixteen))[0], -1);  // −0.5 → −1
}

TEST(JpegParPlane, EdgeSamplesAreReplicated) {
  Plane p{raster::PixelList<float>::uninitialized(10 * 9), 10, 9};
  for (std::uint32_t i = 0; i < 90; ++i) p.samples[i] = static_cast<float>(i);
  const Block inside = p.block(0, 0);
  EXPECT_EQ(inside[9], 11.0f);  // (1, 1)
  const Block corner = p.block(1, 1);
  EXPECT_EQ(corner[0], 88.0f);   // (8, 8)
  EXPECT_EQ(corner[1], 89.0f);   // (9, 8)
  EXPECT_EQ(corner[7], 89.0f);   // clamped to column 9
  EXPECT_EQ(corner[63], 89.0f);  // clamped row and column
}

TEST(JpegParLayout, BandsAndRestartInterval) {
  struct Case {
    std::uint32_t width, height;
    bool sub;
    std::uint32_t bands, interval;
  };
  for (const Case& c : {
           Case{6000, 4000, true, 84, 1125},
           Case{640, 480, false, 60, 80},
           Case{8, 63 * 8, false, 63, 1},
           Case{8, 64 * 8, false, 64, 1},
           Case{8, 128 * 8, false, 64, 2},
           Case{65535, 65535, false, 1171, 57344},  // 7 MCU rows per band at most
           Case{1, 1, true, 1, 1},
       }) {
    const BandLayout l = band_layout(c.width, c.height, c.sub);
    EXPECT_EQ(l.bands, c.bands) << c.width << "x" << c.height;
    EXPECT_EQ(l.restart_interval(), c.interval) << c.width << "x" << c.height;
    EXPECT_LE(l.restart_interval(), 65535u);
  }
}

TEST(JpegParEncode, GreyBlockStructure) {
  const std::vector<std::uint8_t> px(64, 100);
  const auto jpeg = encode(px, 8, 8, 1, 75, true, {});
  EXPECT_EQ(markers_of(jpeg), (std::vector<std::uint8_t>{0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA}));
  EXPECT_EQ(scan_markers(jpeg), std::vector<std::uint8_t>{0xD9});
  // The grey image ignores the subsampling flag.
  EXPECT_EQ(jpeg, encode(px, 8, 8, 1, 75, false, {}));
  const auto decoded = decode_rgb(jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgb[0], 100);
}

// Bands end in RST0..RST7 in turn, none after the last; DRI gives the interval.
TEST(JpegParEncode, RestartMarkersCycle) {
  const auto px = synthetic_photo(16, 80 * 8, 3);
  const auto jpeg = encode(px, 16, 80 * 8, 3, 90, false, {});
  const auto segments = header_segments(jpeg);
  std::vector<std::uint8_t> dri;
  for (const auto& s : segments)
    if (s.marker == 0xDD) dri = s.payload;
  EXPECT_EQ(dri, (std::vector<std::uint8_t>{0, 2}));  // 80 MCU rows → 80 bands of 2 MCUs
  const auto markers = scan_markers(jpeg);
  ASSERT_EQ(markers.size(), 80u);
  for (std::size_t i = 0; i + 1 < markers.size(); ++i) EXPECT_EQ(markers[i], 0xD0 + i % 8);
  EXPECT_EQ(markers.back(), 0xD9);
  // DC predictors restart in every band, or the decoder would drift.
  const auto decoded = decode_rgb(jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_GT(testing::psnr(px, 3, decoded->rgb), 35.0);
}

TEST(JpegParEncode, SegmentsAndBuiltInJfif) {
  const std::vector<std::uint8_t> px(8 * 8 * 3, 50);
  const std::vector<Segment> app1 = {{0xE1, {'a', 'b'}}};
  auto m = markers_of(encode(px, 8, 8, 3, 80, false, app1));
  EXPECT_EQ(m, (std::vector<std::uint8_t>{0xE0, 0xE1, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  const std::vector<Segment> own = {{0xE1, {'x'}}, {0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0}}};
  const auto jpeg = encode(px, 8, 8, 3, 80, false, own);
  const auto segments = header_segments(jpeg);
  EXPECT_EQ(segments[0].marker, 0xE1);
  EXPECT_EQ(segments[1].payload, own[1].payload);
  EXPECT_EQ(markers_of(jpeg)[2], 0xDB);
}

// Odd sizes, tiny images and every sampling decode to the source closely.
TEST(JpegParEncode, RoundTrips) {
  struct Case {
    std::uint32_t width, height;
    std::uint8_t channels;
    bool sub;
    double min_psnr;
  };
  for (const Case& c : {Case{1, 1, 3, true, 30}, Case{17, 9, 3, true, 28}, Case{17, 9, 4, false, 30},
                        Case{100, 75, 1, false, 36}, Case{257, 131, 3, true, 33}, Case{130, 67, 4, true, 33}}) {
    const auto px = synthetic_photo(static_cast<int>(c.width), static_cast<int>(c.height), c.channels);
    const auto jpeg = encode(px, c.width, c.height, c.channels, 92, c.sub, {});
    const auto decoded = decode_rgb(jpeg);
    ASSERT_TRUE(decoded) << c.width << "x" << c.height;
    EXPECT_EQ(decoded->width, static_cast<int>(c.width));
    EXPECT_EQ(decoded->height, static_cast<int>(c.height));
    if (c.channels == 1) {
      std::vector<std::uint8_t> grey3;
      for (auto v : px) grey3.insert(grey3.end(), {v, v, v});
      EXPECT_GT(testing::psnr(grey3, 3, decoded->rgb), c.min_psnr);
    } else {
      EXPECT_GT(testing::psnr(px, c.channels, decoded->rgb), c.min_psnr) << c.width << "x" << c.height;
    }
  }
  // A 1 × 1 picture in 4:2:0 keeps its colour.
  const std::vector<std::uint8_t> red = {200, 30, 40};
  const auto decoded = decode_rgb(encode(red, 1, 1, 3, 100, true, {}));
  ASSERT_TRUE(decoded);
  EXPECT_NEAR(decoded->rgb[0], 200, 2);
  EXPECT_NEAR(decoded->rgb[1], 30, 2);
  EXPECT_NEAR(decoded->rgb[2], 40, 2);
}

TEST(JpegParEncode, SameBytesForAnyThreadCount) {
  const auto px = synthetic_photo(1021, 1037, 4);
  for (bool sub : {false, true}) {
    std::vector<std::uint8_t> one, many, again;
    {
      base::PoolThreadLimit limit(1);
      one = encode(px, 1021, 1037, 4, 88, sub, {});
    }
    {
      base::PoolThreadLimit limit(8);
      many = encode(px, 1021, 1037, 4, 88, sub, {});
    }
    again = encode(px, 1021, 1037, 4, 88, sub, {});
    EXPECT_EQ(one, many);
    EXPECT_EQ(many, again);
    EXPECT_EQ(scan_markers(one).size(), 1u + (band_layout(1021, 1037, sub).bands - 1));
  }
}

// Workers keep their band planes from one image to the next: a narrower,
// wider, grey or 4:4:4 image in between changes nothing in the bytes.
TEST(JpegParEncode, SameBytesAfterOtherImages) {
  base::PoolThreadLimit limit(1);
  const auto photo = synthetic_photo(301, 203, 3);
  const auto first = encode(photo, 301, 203, 3, 90, true, {});
  struct Other {
    std::uint32_t width, height;
    std::uint8_t channels;
    bool sub;
  };
  for (const Other& o : {Other{1203, 97, 3, true}, Other{33, 450, 4, false}, Other{777, 51, 1, false},
                         Other{299, 205, 3, false}}) {
    const auto px = synthetic_photo(static_cast<int>(o.width), static_cast<int>(o.height), o.channels);
    (void)encode(px, o.width, o.height, o.channels, 75, o.sub, {});
    EXPECT_EQ(encode(photo, 301, 203, 3, 90, true, {}), first) << "after " << o.width << "x" << o.height;
  }
}

// Every rounding and order is part of the bytes this encoder produces:
// a change anywhere in the arithmetic shows up here.
TEST(JpegParEncode, BytesAreFixed) {
  const auto px = synthetic_photo(97, 61, 3);
  const auto digest = [&](bool sub, std::uint8_t quality) {
    const auto jpeg = encode(px, 97, 61, 3, quality, sub, {});
    return base::fnv1a64(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  };
  EXPECT_EQ(digest(false, 90), 14680165275142212197u);
  EXPECT_EQ(digest(true, 75), 9443348809228126889u);
}

TEST(JpegParEncode, PreconditionsAreContracts) {
  const std::vector<std::uint8_t> px(16);
  EXPECT_THROW(encode(px, 0, 1, 1, 90, false, {}), base::ContractFailure);
  EXPECT_THROW(encode(px, 4, 4, 3, 90, false, {}), base::ContractFailure);
  EXPECT_THROW(encode(px, 4, 4, 2, 90, false, {}), base::ContractFailure);
  const std::vector<Segment> huge = {{0xE1, std::vector<std::uint8_t>(65534)}};
  EXPECT_THROW(encode(px, 4, 4, 1, 90, false, huge), base::ContractFailure);
}

}  // namespace
}  // namespace osprane::codecs::jpeg_par
