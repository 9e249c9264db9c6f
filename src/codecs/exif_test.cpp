#include "codecs/exif.h"

#include <gtest/gtest.h>

#include "codecs/testing/tiff_bytes.h"

namespace osprane::codecs::exif {
namespace {

using testing::TestEntry;
using testing::TiffBuilder;

class Summarize : public ::testing::TestWithParam<bool> {
 protected:
  // An EXIF block with IFD0 holding `ifd0` plus, when `color_space` is set,
  // an EXIF directory with that ColorSpace and an interoperability index.
  std::vector<std::uint8_t> block(std::vector<TestEntry> ifd0, std::optional<std::uint16_t> color_space = {},
                                  std::string_view index = "R03") {
    TiffBuilder b(GetParam());
    if (color_space) {
      const std::uint32_t interop = b.ifd({{1, 2, 4, {static_cast<std::uint8_t>(index[0]),
                                                      static_cast<std::uint8_t>(index[1]),
                                                      static_cast<std::uint8_t>(index[2]), 0}}});
      const std::uint32_t exif = b.ifd({b.short_entry(40961, *color_space), b.long_entry(40965, interop)});
      ifd0.push_back(b.long_entry(34665, exif));
    }
    b.first(b.ifd(ifd0));
    return b.bytes();
  }
};

TEST_P(Summarize, Orientation) {
  TiffBuilder b(GetParam());
  struct Case {
    TestEntry entry;
    std::optional<std::uint16_t> want;
  };
  const Case cases[] = {
      {b.short_entry(274, 6), 6},
      {b.short_entry(274, 1), 1},
      {b.short_entry(274, 9), std::nullopt},
      {b.short_entry(274, 0), std::nullopt},
      {b.long_entry(274, 65539), 3},  // a LONG counts by its low 16 bits
      {{274, 1, 1, {8}}, 8},          // BYTE
      {{274, 7, 1, {5}}, 5},          // UNDEFINED
      {{274, 9, 1, b.longs({6})}, std::nullopt},  // SLONG is not read
  };
  for (const Case& c : cases) EXPECT_EQ(summarize(block({c.entry})).orientation, c.want) << c.entry.kind;
}

TEST_P(Summarize, LastValidOrientationWins) {
  TiffBuilder b(GetParam());
  EXPECT_EQ(summarize(block({b.short_entry(274, 3), b.short_entry(274, 6)})).orientation, 6);
  EXPECT_EQ(summarize(block({b.short_entry(274, 3), b.short_entry(274, 12)})).orientation, 3);
}

TEST_P(Summarize, AdobeRgbNeedsUncalibratedAndR03) {
  EXPECT_TRUE(summarize(block({}, 65535, "R03")).adobe_rgb);
  EXPECT_FALSE(summarize(block({}, 1, "R03")).adobe_rgb);
  EXPECT_FALSE(summarize(block({}, 65535, "R98")).adobe_rgb);
  EXPECT_FALSE(summarize(block({})).adobe_rgb);
}

TEST_P(Summarize, DamagedInputGivesEmptySummary) {
  auto good = block({TiffBuilder(GetParam()).short_entry(274, 6)}, 65535);
  ASSERT_EQ(summarize(good), (Summary{6, true}));
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    const io::Bytes part(good.data(), cut);
    const Summary s = summarize(part);
    // A cut block never reads outside and never invents facts.
    if (s.orientation) {
      EXPECT_EQ(*s.orientation, 6);
    }
  }
  auto bad_magic = good;
  bad_magic[GetParam() ? 2 : 3] = 43;
  EXPECT_EQ(summarize(bad_magic), Summary{});
  auto bad_order = good;
  bad_order[0] = 'X';
  EXPECT_EQ(summarize(bad_order), Summary{});
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Summarize, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Little" : "Big"; });

TEST(TiffReader, DirectoryEntryLimit) {
  for (std::uint32_t count : {4096u, 4097u}) {
    TiffBuilder b(true);
    std::vector<TestEntry> entries(count, b.short_entry(700, 1));
    b.first(b.ifd(entries));
    const Tiff tiff{b.bytes(), true};
    const auto dir = tiff.ifd(8);
    EXPECT_EQ(dir.has_value(), count == 4096) << count;
  }
}

TEST(TiffReader, EntryValues) {
  TiffBuilder b(false);
  const std::uint32_t ifd = b.ifd({b.short_entry(1, 0xBEEF), TiffBuilder::ascii_entry(2, "Osprane"),
                                   {3, 5, 1, b.longs({1, 2})}, {4, 99, 1, {1, 2, 3, 4}}, {5, 2, 0x40000000u, {}}});
  b.first(ifd);
  const Tiff tiff{b.bytes(), false};
  const auto dir = tiff.ifd(ifd);
  ASSERT_TRUE(dir);
  const auto& e = dir->first;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].value_at, ifd + 2 + 8u);
  EXPECT_EQ(tiff.uint(e[0].value_at, e[0].kind), 0xBEEFu);
  EXPECT_EQ(tiff.uint(e[0].value_at, 5), std::nullopt);
  const auto text = tiff.bytes(e[1]);
  ASSERT_TRUE(text);
  EXPECT_EQ(io::as_chars(*text), std::string_view("Osprane\0", 8));
  EXPECT_EQ(tiff.bytes(e[2])->size(), 8u);  // one RATIONAL
  EXPECT_EQ(tiff.bytes(e[3]), std::nullopt);  // unknown type
  EXPECT_EQ(tiff.bytes(e[4]), std::nullopt);  // runs past the data
  EXPECT_EQ(dir->second, 0u);
  EXPECT_EQ(tiff.ifd(b.bytes().size() - 1), std::nullopt);
  EXPECT_EQ(tiff.ifd(~0ull - 1), std::nullopt);
}

}  // namespace
}  // namespace osprane::codecs::exif
