#include "raw/codecs/crx/entropy.h"

#include <gtest/gtest.h>

#include <random>

#include "raw/codecs/testing/crx_encode.h"
#include "raw/containers/crx_container.h"

namespace osprane::raw::vendor::crx {
namespace {

using crx_testing::BitSink;
using crx_testing::ByteList;

// The bytes of a bit string written as '0' and '1' characters; the last
// byte is padded with zeros.
ByteList bits_of(std::string_view text) {
  BitSink sink;
  for (char ch : text) sink.bit(ch == '1');
  return sink.bytes();
}

std::string repeat(char ch, std::size_t n) { return std::string(n, ch); }

std::string text_of(const RawError& e) { return std::string(e.text()); }

TEST(CrxBits, SingleCodeWordAndFinish) {
  const ByteList one{0x80};
  Bits bits(one);
  EXPECT_EQ(bits.rice(0), 0u);
  EXPECT_TRUE(bits.finish());

  const ByteList odd{0x81};
  Bits b2(odd);
  ASSERT_EQ(b2.rice(0), 0u);
  EXPECT_EQ(text_of(b2.finish().error()), "Canon CRX: nonzero entropy alignment bits");

  const ByteList longer{0x80, 0x00};
  Bits b3(longer);
  ASSERT_EQ(b3.rice(0), 0u);
  EXPECT_EQ(text_of(b3.finish().error()), "Canon CRX: unconsumed entropy data");

  EXPECT_TRUE(Bits(io::Bytes{}).finish());
}

TEST(CrxBits, RiceEscapesAndLimits) {
  // 41 zeros, the one, then 21 bits: the escape value whatever k is.
  const ByteList escape = bits_of(repeat('0', 41) + "1" + "100000000000000000101");
  Bits bits(escape);
  EXPECT_EQ(bits.rice(5), (1u << 20) | 5u);
  EXPECT_TRUE(bits.finish());

  const ByteList too_long = bits_of(repeat('0', 42) + "1");
  EXPECT_EQ(text_of(Bits(too_long).rice(0).error()), "Canon CRX: Rice escape prefix exceeds 41 bits");

  // 40 zeros and a one: an ordinary code word with k bits after it.
  const ByteList forty = bits_of(repeat('0', 40) + "1" + "11");
  EXPECT_EQ(Bits(forty).rice(2), (40u << 2) | 3u);

  const ByteList short_stream = bits_of("000");
  EXPECT_EQ(text_of(Bits(short_stream).rice(0).error()), "Canon CRX: truncated entropy stream");

  const ByteList k21 = bits_of("1");
  EXPECT_EQ(text_of(Bits(k21).rice(21).error()), "Canon CRX: Rice parameter exceeds sample precision");

  const ByteList any{0xFF, 0xFF, 0xFF, 0xFF};
  Bits take(any);
  EXPECT_EQ(text_of(take.take(25).error()), "Canon CRX: invalid Rice parameter");
  EXPECT_EQ(take.take(0), 0u);
  EXPECT_EQ(take.take(24), 0xFFFFFFu);
  EXPECT_EQ(take.take(8), 0xFFu);
  EXPECT_EQ(text_of(take.take(1).error()), "Canon CRX: truncated entropy stream");
}

TEST(CrxBits, QpCodeEscape) {
  const ByteList escape = bits_of(repeat('0', 23) + "1" + "10101010");
  EXPECT_EQ(Bits(escape).qp_code(3), 0xAAu);
  const ByteList too_long = bits_of(repeat('0', 24) + "1");
  EXPECT_EQ(text_of(Bits(too_long).qp_code(0).error()), "Canon CRX: QP Rice escape prefix exceeds 23 bits");
  const ByteList plain = bits_of("001" "01");
  EXPECT_EQ(Bits(plain).qp_code(2), (2u << 2) | 1u);
}

TEST(CrxRun, Lengths) {
  struct Case {
    const char* bits;
    unsigned index;
    std::uint64_t remaining;
    std::uint32_t length;
    unsigned index_after;
  };
  const Case cases[] = {
      {"110", 0, 10, 3, 1},       // 1 + 2^0 + 2^0, no extra bits since J[2] = 0
      {"", 0, 1, 1, 0},           // fewer than two left: nothing read
      {"", 0, 0, 0, 0},
      {"0", 0, 10, 1, 0},         // a zero at once: the length stays 1
      {"11111", 0, 4, 4, 3},      // reaches the end exactly
      {"1", 8, 3, 3, 8},          // overshoots: ends at the row end, index kept
      {"0101", 12, 100, 6, 11},   // J[12] = 3 extra bits: 1 + 5
  };
  for (const Case& c : cases) {
    const ByteList bytes = bits_of(c.bits);
    Bits bits(bytes);
    unsigned index = c.index;
    const auto length = run(bits, index, c.remaining);
    ASSERT_TRUE(length) << c.bits << " " << length.error();
    EXPECT_EQ(*length, c.length) << c.bits;
    EXPECT_EQ(index, c.index_after) << c.bits;
  }
  const ByteList over = bits_of("0111");  // J[12]: 1 + 7 > 5
  Bits bits(over);
  unsigned index = 12;
  EXPECT_EQ(text_of(run(bits, index, 5).error()), "Canon CRX: run exceeds row");
  unsigned outside = 32;
  EXPECT_EQ(text_of(run(bits, outside, 5).error()), "Canon CRX: run index outside table");
}

TEST(CrxRules, RiceUpdateZigzagAndPredictor) {
  struct Update {
    std::uint32_t estimate;
    unsigned k;
    unsigned next;
  };
  const Update updates[] = {{12, 2, 3}, {24, 2, 4}, {3, 3, 2}, {4, 3, 3}, {0, 0, 0},
                            {0, 20, 19}, {100'000'000, 20, 20}, {100'000'000, 19, 20}};
  for (const Update& u : updates) EXPECT_EQ(next_rice(u.estimate, u.k), u.next) << u.estimate << " " << u.k;

  const std::int32_t zig[] = {0, -1, 1, -2, 2};
  for (std::uint32_t u = 0; u < 5; ++u) EXPECT_EQ(zigzag(u), zig[u]);
  EXPECT_EQ(zigzag(0xFFFFFFFFu), INT32_MIN);

  EXPECT_EQ(median_predict(3, 7, 9), 3);  // c above both: the smaller
  EXPECT_EQ(median_predict(3, 7, 1), 7);  // c below both: the larger
  EXPECT_EQ(median_predict(3, 7, 5), 5);  // a + b - c
}

std::vector<std::int32_t> random_plane(std::mt19937& rng, std::size_t n, std::size_t h, std::int32_t spread) {
  // Smooth rows with flat stretches, so that runs and every Rice parameter
  // occur.
  std::uniform_int_distribution<std::int32_t> noise(-spread, spread);
  std::uniform_int_distribution<int> flat(0, 5);
  std::vector<std::int32_t> v(n * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < n; ++x) {
      const std::int32_t above = y > 0 ? v[(y - 1) * n + x] : 0;
      v[y * n + x] = flat(rng) == 0 ? above : std::clamp(above + noise(rng), -8192, 8191);
    }
  }
  return v;
}

TEST(CrxLosslessPlane, RoundTripsThroughTheEncoder) {
  std::mt19937 rng(7);
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {1, 9}, {2, 2}, {7, 3}, {64, 17}, {333, 12}};
  for (const auto& [n, h] : sizes) {
    for (std::int32_t spread : {0, 3, 200, 5000}) {
      const auto plane = random_plane(rng, n, h, spread);
      const ByteList stream = crx_testing::encode_lossless_plane(plane, n, h);
      const auto decoded = lossless_plane(stream, n, h);
      ASSERT_TRUE(decoded) << n << "x" << h << " " << decoded.error();
      EXPECT_EQ(*decoded, plane) << n << "x" << h << " spread " << spread;
    }
  }
  // Extreme values coded through the escape.
  const std::vector<std::int32_t> extremes{kMaxValue, kMaxValue, kMaxValue, kMaxValue, 0,         0,
                                           0,         0,         kMinValue, kMinValue, kMinValue, kMinValue};
  const auto decoded = lossless_plane(crx_testing::encode_lossless_plane(extremes, 4, 3), 4, 3);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, extremes);
}

TEST(CrxLosslessPlane, Refusals) {
  EXPECT_EQ(lossless_plane({}, 7072, 7072).error(), RawError::limit("CRX plane size"));
  EXPECT_EQ(lossless_plane({}, 0, 5).error(), RawError::limit("CRX plane size"));
  EXPECT_EQ(lossless_plane({}, SIZE_MAX, 2).error(), RawError::limit("CRX plane size"));
  // The largest value, then one above it predicted from it.
  BitSink sink;
  sink.bit(0);  // no run
  crx_testing::put_rice(sink, (1u << 21) - 2, 0);
  crx_testing::put_rice(sink, 2, 2);
  EXPECT_EQ(text_of(lossless_plane(sink.bytes(), 2, 1).error()),
            "Canon CRX prediction outside precision at row 0, column 1, k 2, symbol 2");
  const ByteList stream = crx_testing::encode_lossless_plane(std::vector<std::int32_t>(6, 9), 3, 2);
  EXPECT_EQ(text_of(lossless_plane(io::Bytes(stream).first(stream.size() - 1), 3, 2).error()),
            "Canon CRX: truncated entropy stream");
  ByteList longer = stream;
  longer.push_back(0);
  EXPECT_EQ(text_of(lossless_plane(longer, 3, 2).error()), "Canon CRX: unconsumed entropy data");
}

TEST(CrxQpMap, RoundTripAndRefusals) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int32_t> qp(131, 175);
  for (const auto& [tw, th] : {std::pair<std::size_t, std::size_t>{16, 4}, {100, 30}, {6000, 40}}) {
    const std::size_t n = (tw + 15) / 16, h = (th + 3) / 4;
    std::vector<std::int32_t> values(n * h);
    for (auto& v : values) v = qp(rng);
    const auto map = qp_map(crx_testing::encode_qp_map(values, n, h), tw, th);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map->width, n);
    EXPECT_EQ(map->height, h);
    EXPECT_EQ(map->values, values);
  }
  for (std::int32_t bad : {130, 176}) {
    const auto map = qp_map(crx_testing::encode_qp_map({bad}, 1, 1), 16, 4);
    EXPECT_EQ(map.error(), RawError::unsupported("Canon CRX adaptive QP value " + std::to_string(bad)));
  }
  EXPECT_EQ(qp_map({}, 0, 4).error(), RawError::limit("CRX QP map size"));
  EXPECT_EQ(qp_map({}, 16 * 2501, 4 * 2500).error(), RawError::limit("CRX QP map size"));

  Tile tile;
  tile.width = 16;
  tile.height = 4;
  const ByteList picture = crx_testing::encode_qp_map({140}, 1, 1);
  EXPECT_FALSE(*tile_qp(picture, tile));
  tile.qp = ByteRange{0, picture.size()};
  EXPECT_EQ((*tile_qp(picture, tile))->values, std::vector<std::int32_t>{140});
  tile.qp = ByteRange{0, picture.size() + 1};
  EXPECT_EQ(text_of(tile_qp(picture, tile).error()), "Canon CRX: QP map outside sample");
}

}  // namespace
}  // namespace osprane::raw::vendor::crx
