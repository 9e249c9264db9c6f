#include "raw/codecs/arw6.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/parallel.h"
#include "raw/codecs/arw6_tile.h"
#include "raw/codecs/testing/arw6_encode.h"
#include "raw/testing/picture.h"

namespace osprane::raw::vendor::arw6 {
namespace {

using testing::Bytes;
using testing::EncodedStrip;
using Kind = RawError::Kind;

template <class T>
std::string error_of(const RawResult<T>& r) {
  return r ? std::string("no error") : std::string(r.error().text());
}

// 12-bit codes of a real picture.
std::vector<std::uint16_t> codes(std::size_t width, std::size_t height) {
  return raw::testing::picture_mosaic(width, height, 12);
}

// Tile table entries written by hand; tile data is a single byte each.
Bytes table(std::uint32_t count, const std::vector<TileEntry>& entries, std::size_t size = 0) {
  Bytes strip(8 + 24 * entries.size(), 0);
  testing::put_le(strip, 0, count, 4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TileEntry& e = entries[i];
    const std::uint64_t at = 8 + 24 * i;
    testing::put_le(strip, at, e.offset, 8);
    testing::put_le(strip, at + 8, e.x, 4);
    testing::put_le(strip, at + 12, e.y, 4);
    testing::put_le(strip, at + 16, e.width, 4);
    testing::put_le(strip, at + 20, e.height, 4);
  }
  strip.resize(std::max<std::size_t>({strip.size() + 8, 96, size}), 0);
  return strip;
}

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(Arw6TileTable, RefusesWhatItCannotPlace) {
  const std::uint64_t at = 80;  // past two entries
  struct Case {
    const char* name;
    Bytes strip;
    std::uint64_t width, height;
    Kind kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"three bytes", Bytes(3, 1), 32, 32, Kind::Corrupt, "ARW6: truncated tile table"},
      {"count 0", table(0, {}), 32, 32, Kind::Unsupported, "ARW6 tile count outside 1..=16"},
      {"count 17", table(17, {}), 32, 32, Kind::Unsupported, "ARW6 tile count outside 1..=16"},
      {"two tiles in 31 bytes", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0},
       32, 32, Kind::Corrupt, "ARW6: truncated tile table"},
      {"second entry cut", cut(table(2, {{36, 0, 0, 16, 32}}), 40), 32, 32, Kind::Corrupt, "ARW6: truncated tile table"},
      {"offset past the strip", table(1, {{4000, 0, 0, 32, 32}}), 32, 32, Kind::Corrupt,
       "ARW6: tile offset outside the strip"},
      {"offsets not increasing", table(2, {{at, 0, 0, 16, 32}, {at, 16, 0, 16, 32}}), 32, 32, Kind::Corrupt,
       "ARW6: tile offsets do not increase"},
      {"24 wide", table(1, {{at, 0, 0, 24, 32}}), 32, 32, Kind::Unsupported, "ARW6 tile geometry"},
      {"odd y", table(2, {{at, 0, 0, 32, 16}, {at + 1, 0, 15, 32, 16}}), 32, 32, Kind::Unsupported,
       "ARW6 tile geometry"},
      {"zero height", table(1, {{at, 0, 0, 32, 0}}), 32, 32, Kind::Unsupported, "ARW6 tile geometry"},
      {"outside the image", table(1, {{at, 16, 0, 32, 32}}), 32, 32, Kind::Corrupt, "ARW6: tile outside the image"},
      {"too large", table(1, {{at, 0, 0, 65536, 16386}}), 65536, 65536, Kind::Limit, "ARW6 tile too large"},
      {"overlap", table(2, {{at, 0, 0, 32, 32}, {at + 1, 16, 16, 16, 16}}), 32, 32, Kind::Corrupt,
       "ARW6: tiles overlap"},
      {"gap", table(2, {{at, 0, 0, 16, 32}, {at + 1, 32, 0, 16, 32}}), 48, 32, Kind::Corrupt,
       "ARW6: tiles do not cover the image"},
      {"overlap counted as cover", table(2, {{at, 0, 0, 32, 32}, {at + 1, 0, 16, 32, 16}}), 32, 48, Kind::Corrupt,
       "ARW6: tiles overlap"},
  };
  for (const Case& c : cases) {
    const auto got = tile_table(c.strip, c.width, c.height);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
  }
  // Touching tiles cover the image; a tile 16 wide is a whole number of groups.
  const auto touching = tile_table(table(2, {{at, 0, 0, 16, 32}, {at + 1, 16, 0, 16, 32}}), 32, 32);
  ASSERT_TRUE(touching) << error_of(touching);
  EXPECT_EQ(touching->size(), 2u);
}

TEST(Arw6PictureHeader, NamesTheVariantItRefuses) {
  Bytes tile(kPictureHeaderBytes, 0);
  testing::put_be(tile, 8, 512, 2);
  testing::put_be(tile, 10, 256, 2);
  testing::put_be(tile, 12, (16u << 20) | (3u << 13) | (2u << 10) | 512u, 4);
  const auto variant = parse_tile_header(tile, 512, 512);
  ASSERT_FALSE(variant);
  EXPECT_EQ(variant.error().kind(), Kind::Unsupported);
  EXPECT_EQ(variant.error().text(), "ARW6 picture header variant (HS 512, VS 256, BBD 16, NC 3, NW 2, NP 0b1000000000)");

  testing::put_be(tile, 12, (16u << 20) | (3u << 13) | (3u << 10) | 512u, 4);
  for (std::size_t g = 0; g < kGroups; ++g) tile[48 + 16 * g] = g == 4 ? 2 : 3;
  EXPECT_EQ(error_of(parse_tile_header(tile, 512, 512)), "ARW6 group stream count");
  EXPECT_EQ(error_of(parse_tile_header(Bytes(15, 0), 512, 512)), "ARW6: tile shorter than its picture header");
  Bytes short_groups(tile.begin(), tile.begin() + 70);
  EXPECT_EQ(error_of(parse_tile_header(short_groups, 512, 512)), "ARW6: truncated group table");
  tile[48 + 16 * 4] = 1;
  testing::put_be(tile, 49, 2, 3);  // stream 0 reaches past the tile's end
  EXPECT_EQ(error_of(parse_tile_header(tile, 512, 512)), "ARW6: stream outside the tile");
}

// A residual stream at unit 0 whose first half holds `lines` coded lines of
// width 16 (index table one unit).
Bytes residual_with(std::size_t lines) {
  llvc::testing::BitSink sink;
  std::mt19937 random(lines);
  for (std::size_t l = 0; l < lines; ++l) {
    std::vector<std::int32_t> line(16);
    for (auto& v : line) v = static_cast<std::int32_t>(random() % 200) - 100;
    llvc::testing::encode_line(sink, line);
  }
  Bytes tile(32, 0);
  testing::put_be(tile, 16, sink.bytes.size(), 2);
  tile.insert(tile.end(), sink.bytes.begin(), sink.bytes.end());
  return tile;
}

TEST(Arw6Layout, FirstHalfRowCount) {
  for (std::size_t lines : {1u, 8u}) {
    const auto got = first_half_shift(residual_with(lines), 0, 1, 16);
    ASSERT_FALSE(got) << lines;
    EXPECT_EQ(got.error().kind(), Kind::Unsupported);
    EXPECT_EQ(got.error().text(), "ARW6 first-half row count outside 2..=7") << lines;
  }
  for (std::size_t lines = 2; lines <= 7; ++lines) {
    const auto got = first_half_shift(residual_with(lines), 0, 1, 16);
    ASSERT_TRUE(got) << lines << ": " << error_of(got);
    EXPECT_EQ(*got, lines - 2);
  }
  EXPECT_EQ(error_of(first_half_shift(Bytes(17, 0), 0, 1, 16)), "ARW6: index table outside the tile");
  Bytes long_half = residual_with(3);
  testing::put_be(long_half, 16, 0xFFFF, 2);
  EXPECT_EQ(error_of(first_half_shift(long_half, 0, 1, 16)), "ARW6: half outside the tile");
  EXPECT_EQ(error_of(first_half_shift(long_half, std::uint64_t{1} << 60, 1, 16)), "ARW6: stream position");
}

TEST(Arw6Layout, RowsOfEachHalf) {
  // rows1 = 3 with p1 = 1: rows 0, 1, 2 give low index 0 (row 1) and high
  // indexes 0 and 1 (rows 0 and 2).
  const HalfRows first = half_layout(0, 1, 64, {1, 0, 0});
  EXPECT_EQ(first.first, 0u);
  EXPECT_EQ(first.end, 3u);
  EXPECT_EQ(first.low[0], (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(first.high[0], (std::vector<std::uint64_t>{0, 1}));
  // Later halves take the next eight rows; the last stops at VS.
  const HalfRows second = half_layout(1, 1, 64, {1, 0, 0});
  EXPECT_EQ(second.first, 3u);
  EXPECT_EQ(second.end, 11u);
  EXPECT_EQ(second.low[0], (std::vector<std::uint64_t>{1, 2, 3, 4}));  // rows 3, 5, 7, 9
  EXPECT_EQ(second.low[1], (std::vector<std::uint64_t>{1, 2}));        // level-1 rows 2 and 4
  EXPECT_EQ(second.high[1], (std::vector<std::uint64_t>{0, 1}));       // level-1 rows 1 and 3
  const HalfRows past = half_layout(9, 1, 64, {1, 0, 0});  // rows 67 on: none
  EXPECT_EQ(past.end, past.first);
  EXPECT_TRUE(past.high[0].empty() && past.low[0].empty());
  EXPECT_EQ(half_layout(8, 1, 64, {1, 0, 0}).end, 64u);
  EXPECT_EQ(half_layout(3, 0, 10, {0, 0, 0}).end - half_layout(3, 0, 10, {0, 0, 0}).first, 0u);
  EXPECT_EQ(split({4, 5, 6}, 0), (std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>{{2, 3}, {2}}));
}

TEST(Arw6Layout, ParitiesAndTuCountFollowTheFirstHalf) {
  struct Case {
    unsigned rows1;
    std::size_t tile_height;
    Parities parities;
    std::uint64_t n;
  };
  // VS = rows1 leaves one TU: two halves, the second covering no rows.
  for (const Case& c : {Case{2, 64, {0, 1, 1}, 3}, Case{4, 64, {0, 0, 0}, 3}, Case{7, 64, {1, 1, 0}, 3},
                        Case{4, 8, {0, 0, 0}, 1}, Case{3, 6, {1, 1, 1}, 1}}) {
    const EncodedStrip e = testing::encode_strip(codes(32, c.tile_height), 32, c.tile_height, 32, c.tile_height, c.rows1);
    const auto tiles = tile_table(e.strip, 32, c.tile_height);
    ASSERT_TRUE(tiles) << error_of(tiles);
    const auto layout = tile_layout(e.strip, *tiles, 0, true);
    ASSERT_TRUE(layout) << c.rows1 << ": " << error_of(layout);
    EXPECT_EQ(layout->rows1, c.rows1);
    EXPECT_EQ(layout->parities, c.parities) << c.rows1;
    EXPECT_EQ(layout->n, c.n) << c.rows1;
    const auto decoded = decode(e.strip, 32, c.tile_height, false);
    ASSERT_TRUE(decoded) << c.rows1 << ": " << error_of(decoded);
    EXPECT_EQ(decoded->to_vector(), e.expected) << c.rows1;
  }
}

TEST(Arw6ToneTable, MatchesItsKnots) {
  const auto& t = arw6_curve::table();
  for (std::size_t v = 0; v <= 1408; ++v) ASSERT_EQ(t[v], v);
  const std::pair<std::size_t, std::uint16_t> known[] = {{1450, 1451}, {1536, 1542}, {2048, 2457},
                                                         {3000, 7979}, {4000, 33910}, {4095, 39077}};
  for (const auto& [v, want] : known) EXPECT_EQ(t[v], want) << v;
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
}

TEST(Arw6Tile, Dequantisation) {
  struct Case {
    std::int32_t m;
    std::uint32_t q;
    std::int32_t want;
  };
  for (const Case& c : {Case{1, 1, 2}, Case{2, 1, 5}, Case{3, 1, 6}, Case{-1, 1, -2}, Case{1, 3, 11}, Case{0, 5, 0},
                        Case{-7, 0, -7}, Case{1 << 23, 15, 2147483647}, Case{-(1 << 23), 15, -2147483647}}) {
    EXPECT_EQ(dequantise(c.m, c.q), c.want) << c.m << " q " << c.q;
  }
}

TEST(Arw6Tile, ColourOfFlatPlanes) {
  // All four planes zero give black; values past the code range clamp to the
  // table's ends.
  const auto block = [](std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t r) {
    TilePlanes planes;
    for (std::int32_t v : {p0, p1, p2, r}) planes.planes.push_back(llvc::Plane{{v, v}, 2, 1});
    return colour(planes);
  };
  EXPECT_EQ(block(0, 0, 0, 0), std::vector<std::uint16_t>(8, 0));
  EXPECT_EQ(block(-50, 0, 0, 0), std::vector<std::uint16_t>(8, 0));
  EXPECT_EQ(block(9000, 9000, 9000, 0), std::vector<std::uint16_t>(8, 39077));
  // P0 = 100, R = 0: G = e = f = m = 100; the outer pair adds twice P1 and P2.
  EXPECT_EQ(block(100, 3, -2, 0), (std::vector<std::uint16_t>{106, 100, 106, 100, 100, 96, 100, 96}));
}

TEST(Arw6Tile, LinesAndRowsMustAgree) {
  llvc::Plane a = llvc::Plane::zeros(4, 2), b = llvc::Plane::zeros(4, 1), c = llvc::Plane::zeros(4, 1);
  const std::vector<std::uint64_t> low = {0, 1}, high = {0}, beyond = {1};
  const Lines three = {{1, 2, 3, 4}, {5, 6}, {7, 8, 9, 10, 11}};
  ASSERT_TRUE(fill({BandFill{&a, &low, 0}, BandFill{&b, &high, 1}, BandFill{&c, &high, 0}}, {three[0], three[1], three[2], three[2]}));
  EXPECT_EQ(a.samples, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 0, 0}));  // a short line leaves zeros
  EXPECT_EQ(b.samples, (std::vector<std::int32_t>{14, 17, 18, 21}));          // dequantised with q = 1
  EXPECT_EQ(c.samples, (std::vector<std::int32_t>{7, 8, 9, 10}));            // a long line is cut
  const auto fewer = fill({BandFill{&a, &low, 0}, BandFill{&b, &high, 0}, BandFill{&c, &high, 0}}, three);
  EXPECT_EQ(error_of(fewer), "ARW6: half holds fewer lines than rows");
  const auto outside = fill({BandFill{&b, &beyond, 0}, BandFill{&b, &high, 0}, BandFill{&c, &high, 0}}, three);
  EXPECT_EQ(error_of(outside), "ARW6: band row outside its band");
}

struct RoundTrip {
  const char* name;
  std::size_t width, height, tile_width, tile_height;
  unsigned rows1;
};

TEST(Arw6Decode, RealPictureRoundTripsOnAnyThreadCount) {
  for (const RoundTrip& c : {RoundTrip{"one tile", 96, 64, 96, 64, 4}, RoundTrip{"2x2 tiles", 192, 112, 96, 56, 2},
                             RoundTrip{"edge tiles smaller", 160, 100, 64, 40, 7},
                             RoundTrip{"rows1 5, tall", 48, 150, 48, 150, 5}, RoundTrip{"narrow 2x2", 96, 64, 48, 32, 4}}) {
    const EncodedStrip e = testing::encode_strip(codes(c.width, c.height), c.width, c.height, c.tile_width,
                                                 c.tile_height, c.rows1);
    std::vector<std::uint16_t> one_thread;
    {
      base::PoolThreadLimit one(1);
      const auto got = decode(e.strip, c.width, c.height, false);
      ASSERT_TRUE(got) << c.name << ": " << error_of(got);
      one_thread = got->to_vector();
    }
    for (std::size_t i = 0; i < one_thread.size(); ++i) {
      ASSERT_EQ(one_thread[i], e.expected[i]) << c.name << " at " << i % c.width << ", " << i / c.width;
    }
    base::PoolThreadLimit eight(8);
    const auto got = decode(e.strip, c.width, c.height, false);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->to_vector(), one_thread) << c.name;
    const auto header = decode(e.strip, c.width, c.height, true);
    ASSERT_TRUE(header) << c.name << ": " << error_of(header);
    EXPECT_TRUE(header->empty());
  }
}

TEST(Arw6Decode, DamagedStreams) {
  const std::size_t w = 128, h = 64;
  const EncodedStrip e = testing::encode_strip(codes(w, h), w, h, 64, 64, 4);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool header_only_fails;
    Kind kind;
    const char* text;
  };
  const std::uint64_t ll3 = e.stream_at[1][0], detail = e.stream_at[1][4];
  const std::vector<Case> cases = {
      {"LL3 quantised", [&](Bytes& s) { s[ll3 + 16 + 2] |= 0x10; }, false, Kind::Unsupported,
       "ARW6 LL3 quantiser index"},
      {"index table too small", [&](Bytes& s) { testing::put_be(s, detail, 0, 2); }, true, Kind::Corrupt,
       "ARW6: index table too small for the tile's TUs"},
      {"half past its stream's data",
       [&](Bytes& s) { testing::put_be(s, detail + 16, 0xFFFF, 2); }, true, Kind::Corrupt,
       "ARW6: half outside its stream's data"},
      {"stream sizes", [&](Bytes& s) { testing::put_be(s, detail + 2, 0xFFFFFF, 3); }, true, Kind::Corrupt,
       "ARW6: stream header sizes exceed the stream"},
  };
  for (const Case& c : cases) {
    Bytes strip = e.strip;
    c.damage(strip);
    const auto got = decode(strip, w, h, false);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
    EXPECT_EQ(decode(strip, w, h, true).has_value(), !c.header_only_fails) << c.name;
  }
}

TEST(Arw6Decode, HalfMustEndWithItsLines) {
  // Lengthen a stream's last half into the stream's spare bytes: eight
  // unread bits fail.
  const std::size_t w = 64, h = 64;
  const EncodedStrip e = testing::encode_strip(codes(w, h), w, h, 64, 64, 4);
  const auto tiles = tile_table(e.strip, w, h);
  ASSERT_TRUE(tiles);
  const auto layout = tile_layout(e.strip, *tiles, 0, true);
  ASSERT_TRUE(layout);
  const std::uint64_t n = layout->n;
  bool tried = false;
  for (std::size_t s = 0; s < kResidualStream && !tried; ++s) {
    const std::uint64_t at = e.stream_at[0][s];
    const std::uint64_t data_units = io::load_uint(e.strip, at + 2, 3, io::ByteOrder::Big);
    const bool wide = s >= 3;
    const std::uint64_t entry = wide ? 7 : 5;
    const unsigned q = wide ? 12 : 4;
    std::uint64_t used = 0, bits = 0;
    for (std::uint64_t t = 0; t < n; ++t) {
      bits = io::load_uint(e.strip, at + 16 + entry * t, static_cast<unsigned>(entry), io::ByteOrder::Big);
      used += ((bits >> (2 * q + 16)) & 0xFFFF) + ((bits >> q) & 0xFFFF);
    }
    // The stream's last coded half: the last TU's second, or its first when
    // the second carries no rows.
    const unsigned shift = ((bits >> q) & 0xFFFF) != 0 ? q : 2 * q + 16;
    if (16 * data_units == used || ((bits >> shift) & 0xFFFF) == 0) continue;
    Bytes strip = e.strip;
    testing::put_be(strip, at + 16 + entry * (n - 1), bits + (std::uint64_t{1} << shift), static_cast<unsigned>(entry));
    EXPECT_EQ(error_of(decode(strip, w, h, false)), "ARW6: half ends early") << "stream " << s;
    tried = true;
  }
  EXPECT_TRUE(tried);
}

TEST(Arw6Decode, MutatedStripsFailCleanlyAndAlike) {
  const std::size_t w = 64, h = 48;
  const EncodedStrip e = testing::encode_strip(codes(w, h), w, h, 32, 48, 3);
  std::mt19937 random(11);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes strip = e.strip;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) strip[random() % strip.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    if (trial % 5 == 0) strip.resize(random() % strip.size());
    (void)decode(strip, w, h, true);
    RawResult<U16Samples> one = std::unexpected(RawError::not_raw());
    {
      base::PoolThreadLimit limit(1);
      one = decode(strip, w, h, false);
    }
    const auto many = decode(strip, w, h, false);
    ASSERT_EQ(one.has_value(), many.has_value()) << trial;
    if (one) {
      EXPECT_EQ(one->to_vector(), many->to_vector()) << trial;
    } else {
      EXPECT_EQ(one.error(), many.error()) << trial;
    }
  }
}

}  // namespace
}  // namespace osprane::raw::vendor::arw6
