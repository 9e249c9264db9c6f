#include "raw/dng/opcode_list.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tiff/tiff.h"

namespace osprane::raw::opcodes {
namespace {

using Bytes = std::vector<std::uint8_t>;

void u32(Bytes& b, std::uint32_t v) { tiff::put_u32(io::ByteOrder::Big, b, v); }
void f64(Bytes& b, double v) { tiff::put_u64(io::ByteOrder::Big, b, std::bit_cast<std::uint64_t>(v)); }

// One opcode entry as a file stores it.
Bytes entry(std::uint32_t id, const Bytes& params, std::uint32_t flags = 0, std::array<std::uint8_t, 2> version = {1, 3}) {
  Bytes b;
  u32(b, id);
  b.insert(b.end(), {version[0], version[1], 0, 0});
  u32(b, flags);
  u32(b, static_cast<std::uint32_t>(params.size()));
  b.insert(b.end(), params.begin(), params.end());
  return b;
}

Bytes list_of(const std::vector<Bytes>& entries, std::uint32_t count) {
  Bytes b;
  u32(b, count);
  for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
  return b;
}
Bytes list_of(const std::vector<Bytes>& entries) { return list_of(entries, static_cast<std::uint32_t>(entries.size())); }

Bytes area_bytes(const Area& a) {
  Bytes b;
  put_area(b, a);
  return b;
}

Bytes warp_params(std::uint32_t n, double coefficient = 1.0) {
  Bytes b;
  u32(b, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 6; ++k) f64(b, k == 0 ? coefficient : 0.001 * k);
  }
  f64(b, 0.5);
  f64(b, 0.45);
  return b;
}

Bytes warp2_params(std::uint32_t n, double center = 0.5, double min_r = 0.0, double max_r = 1.0) {
  Bytes b;
  u32(b, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 17; ++k) f64(b, k == 0 ? 1.0 : 0.0001 * k);
    f64(b, min_r);
    f64(b, max_r);
  }
  f64(b, center);
  f64(b, 0.5);
  u32(b, 1);
  return b;
}

TEST(ParseList, ShortEmptyAndTruncatedTags) {
  EXPECT_TRUE(parse_list(Bytes{0, 0, 1}).empty());
  EXPECT_TRUE(parse_list(Bytes{0, 0, 0, 0}).empty());
  EXPECT_EQ(write_list({}), (Bytes{0, 0, 0, 0}));
  Bytes trim;
  for (std::uint32_t v : {1u, 2u, 3u, 4u}) u32(trim, v);
  // A count of 10 with two complete opcodes and a cut third.
  Bytes b = list_of({entry(6, trim), entry(6, trim), entry(6, trim)}, 10);
  b.resize(b.size() - 5);
  EXPECT_EQ(parse_list(b).size(), 2u);
}

TEST(ParseList, AtMost4096Opcodes) {
  Bytes trim(16, 0);
  std::vector<Bytes> entries(5000, entry(6, trim));
  EXPECT_EQ(parse_list(list_of(entries)).size(), kMaxOpcodes);
}

TEST(ParseList, KnownOpcodesReadTheirFields) {
  const Area area{1, 2, 30, 40, 0, 1, 2, 2};
  Bytes table = area_bytes(area);
  u32(table, 3);
  for (std::uint16_t v : {7, 8, 9}) tiff::put_u16(io::ByteOrder::Big, table, v);
  Bytes gain = area_bytes(area);
  u32(gain, 1);
  u32(gain, 2);
  for (double v : {0.5, 0.25, 0.0, 0.0}) f64(gain, v);
  u32(gain, 1);
  for (float g : {1.5f, 2.5f}) u32(gain, std::bit_cast<std::uint32_t>(g));
  Bytes bad_list;
  for (std::uint32_t v : {1u, 1u, 1u, 5u, 6u, 0u, 0u, 2u, 2u}) u32(bad_list, v);

  const auto list = parse_list(list_of({entry(7, table), entry(9, gain), entry(5, bad_list)}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::get<MapTable>(list[0]), (MapTable{area, {7, 8, 9}}));
  const auto& g = std::get<GainMap>(list[1]);
  EXPECT_EQ(g.points_h, 2u);
  EXPECT_EQ(g.gains, (std::vector<float>{1.5f, 2.5f}));
  EXPECT_EQ(g.spacing_h, 0.25);
  const auto& bad = std::get<FixBadPixelsList>(list[2]);
  EXPECT_EQ(bad.points, (std::vector<std::array<std::uint32_t, 2>>{{5, 6}}));
  EXPECT_EQ(bad.rects, (std::vector<std::array<std::uint32_t, 4>>{{0, 0, 2, 2}}));
}

// Opcodes whose parameters fail their checks stay as Other with the id, and
// write back unchanged.
TEST(ParseList, FailedChecksBecomeOther) {
  Bytes nan_warp = warp_params(1, std::numeric_limits<double>::quiet_NaN());
  Bytes long_warp2 = warp2_params(1);
  long_warp2.push_back(0);
  Bytes table0 = area_bytes({});
  u32(table0, 0);
  Bytes table65537 = area_bytes({});
  u32(table65537, 65537);
  table65537.resize(table65537.size() + 2 * 65537);
  Bytes degree9 = area_bytes({});
  u32(degree9, 9);
  for (int i = 0; i < 10; ++i) f64(degree9, 1.0);
  Bytes rows_too_many = area_bytes({});
  u32(rows_too_many, 1000);
  struct Case {
    const char* name;
    std::uint32_t id;
    Bytes params;
    std::uint32_t flags;
    std::array<std::uint8_t, 2> version;
  };
  const Case cases[] = {
      {"warp with no planes", 1, warp_params(0), 0, {1, 3}},
      {"warp with five planes", 1, warp_params(5), 0, {1, 3}},
      {"warp with a NaN", 1, nan_warp, 0, {1, 3}},
      {"warp2 one byte long", 14, long_warp2, 3, {1, 6}},
      {"warp2 centre 4.5", 14, warp2_params(1, 4.5), 1, {1, 6}},
      {"warp2 empty radius range", 14, warp2_params(1, 0.5, 0.5, 0.5), 0, {1, 6}},
      {"table of 0", 7, table0, 0, {1, 3}},
      {"table of 65537", 7, table65537, 0, {1, 3}},
      {"degree 9", 8, degree9, 0, {1, 3}},
      {"values past the end", 10, rows_too_many, 0, {1, 3}},
      {"unknown id", 99, Bytes{1, 2, 3}, 2, {1, 3}},
  };
  for (const Case& c : cases) {
    const Bytes bytes = list_of({entry(c.id, c.params, c.flags, c.version)});
    const auto list = parse_list(bytes);
    ASSERT_EQ(list.size(), 1u) << c.name;
    const auto* other = std::get_if<Other>(&list[0]);
    ASSERT_NE(other, nullptr) << c.name;
    EXPECT_EQ(other->id, c.id) << c.name;
    EXPECT_EQ(write_list(list), bytes) << c.name;
  }
}

TEST(ParseList, LimitsThatPass) {
  Bytes table = area_bytes({});
  u32(table, 65536);
  table.resize(table.size() + 2 * 65536);
  Bytes degree8 = area_bytes({});
  u32(degree8, 8);
  for (int i = 0; i < 9; ++i) f64(degree8, 1.0);
  const auto list = parse_list(list_of({entry(7, table), entry(8, degree8)}));
  EXPECT_EQ(std::get<MapTable>(list[0]).table.size(), 65536u);
  EXPECT_EQ(std::get<MapPolynomial>(list[1]).coefficients.size(), 9u);
}

// Writing what was read gives the bytes back, but for the normalisations:
// versions, the flags of understood opcodes, zero pitches.
TEST(WriteList, RoundTripsWithNormalisations) {
  Bytes vignette;
  for (double v : {0.1, 0.2, 0.0, 0.0, 0.0, 0.5, 0.5}) f64(vignette, v);
  Bytes zero_pitch = area_bytes({0, 0, 10, 10, 0, 1, 0, 0});
  u32(zero_pitch, 1);
  u32(zero_pitch, 0);
  const Bytes input = list_of({entry(3, vignette, 3, {1, 4}), entry(14, warp2_params(2), 1, {1, 6}),
                               entry(12, zero_pitch), entry(1, warp_params(3))});
  const auto list = parse_list(input);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(std::get<WarpRectilinear2>(list[1]).optional);
  EXPECT_EQ(std::get<ScalePerRow>(list[2]).area.row_pitch, 1u);
  const Bytes expected = list_of({entry(3, vignette, 0, {1, 3}), entry(14, warp2_params(2), 1, {1, 6}),
                                  entry(12, [&] {
                                    Bytes p = area_bytes({0, 0, 10, 10, 0, 1, 1, 1});
                                    u32(p, 1);
                                    u32(p, 0);
                                    return p;
                                  }()),
                                  entry(1, warp_params(3))});
  EXPECT_EQ(write_list(list), expected);
  EXPECT_EQ(parse_list(write_list(list)), list);
}

TEST(Cropped, RebasesLensOpcodesOnly) {
  const FixVignetteRadial vignette{{0.1, 0.2, 0.3, 0.4, 0.5}, 0.3, 0.6};
  const auto same = cropped(vignette, 100, 80, Rect{0, 0, 100, 80});
  ASSERT_TRUE(same);
  const auto& v = std::get<FixVignetteRadial>(*same);
  EXPECT_NEAR(v.center_x, 0.3, 1e-12);
  EXPECT_NEAR(v.center_y, 0.6, 1e-12);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(v.k[i], vignette.k[i], 1e-12);
  EXPECT_FALSE(cropped(vignette, 100, 80, Rect{0, 0, 1, 80}));
  EXPECT_FALSE(cropped(vignette, 100, 80, Rect{50, 0, 51, 80}));
  EXPECT_FALSE(cropped(MapTable{{}, {1}}, 100, 80, Rect{0, 0, 50, 40}));

  // A centred crop of half the size: the centre stays, radii halve.
  const WarpRectilinear warp{{{1.0, 0.1, 0.01, 0.001, 0.02, 0.03}}, 0.5, 0.5};
  const auto half = cropped(warp, 101, 101, Rect{25, 25, 51, 51});
  ASSERT_TRUE(half);
  const auto& w = std::get<WarpRectilinear>(*half);
  EXPECT_NEAR(w.center_x, 0.5, 1e-12);
  EXPECT_NEAR(w.planes[0][1], 0.1 * 0.25, 1e-12);
  EXPECT_NEAR(w.planes[0][2], 0.01 * 0.0625, 1e-12);
  EXPECT_NEAR(w.planes[0][4], 0.02 * 0.5, 1e-12);
}

}  // namespace
}  // namespace osprane::raw::opcodes
