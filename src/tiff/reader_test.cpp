#include "tiff/reader.h"

#include <gtest/gtest.h>

#include "tiff/testing/byte_builder.h"

namespace osprane::tiff {
namespace {

using testing::ByteBuilder;
using testing::view;

// A little-endian classic file: header, then one directory per list of
// entries (each a SHORT of tag = value), chained in order.
std::vector<std::uint8_t> chain(const std::vector<std::vector<std::uint16_t>>& dirs) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8);
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    b.u16(static_cast<std::uint16_t>(dirs[d].size()));
    for (std::uint16_t tag : dirs[d]) b.entry_short(tag, tag);
    const std::size_t next = d + 1 < dirs.size() ? b.size() + 4 : 0;
    b.u32(static_cast<std::uint32_t>(next));
  }
  return b.bytes();
}

TEST(Header, ErrorsByLengthAndMagic) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TiffError error;
  };
  const Case cases[] = {
      {"one byte", {'I'}, TiffError::bad_header()},
      {"mixed order", {'I', 'M', 42, 0, 8, 0, 0, 0}, TiffError::bad_header()},
      {"MM in 3 bytes", {'M', 'M', 0}, TiffError::bad_header()},
      {"classic in 7 bytes", {'I', 'I', 42, 0, 8, 0, 0}, TiffError::truncated(4)},
      {"BigTIFF in 5 bytes", {'I', 'I', 43, 0, 8}, TiffError::truncated(4)},
      {"BigTIFF in 7 bytes", {'I', 'I', 43, 0, 8, 0, 0}, TiffError::truncated(6)},
      {"BigTIFF offset size 4", {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, TiffError::bad_header()},
      {"BigTIFF nonzero pad", {'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}, TiffError::bad_header()},
      {"BigTIFF in 12 bytes", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0}, TiffError::truncated(8)},
      {"magic 41", {'I', 'I', 41, 0, 8, 0, 0, 0}, TiffError::bad_header()},
      {"no IFDs", {'I', 'I', 42, 0, 0, 0, 0, 0}, TiffError::invalid("no IFDs")},
      {"first offset past end", {'M', 'M', 0, 42, 0, 0, 0, 100}, TiffError::truncated(100)},
  };
  for (const Case& c : cases) {
    const auto r = Tiff::parse(view(c.bytes));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().message();
  }
}

TEST(Header, RawMagicsOnlyWhenAdmitted) {
  auto bytes = chain({{256}});
  bytes[2] = 0x55;  // "IIU\0"
  ASSERT_TRUE(Tiff::parse(view(bytes)));
  TiffLimits strict;
  strict.raw_magics = false;
  const auto r = Tiff::parse_with(view(bytes), strict);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TiffError::bad_header());
  EXPECT_EQ(Tiff::sniff(view(bytes)), (std::pair{ByteOrder::Little, false}));
  EXPECT_FALSE(Tiff::sniff(view(std::vector<std::uint8_t>{'I', 'I', 43})));
  const std::vector<std::uint8_t> big = {'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
  EXPECT_EQ(Tiff::sniff(view(big)), (std::pair{ByteOrder::Big, true}));
}

TEST(Chain, LoopBackKeepsWhatWasRead) {
  auto bytes = chain({{256}, {257}});
  // IFD1's next field points back at IFD0.
  const std::size_t ifd1_next = bytes.size() - 4;
  ByteBuilder patch;
  patch.bytes() = bytes;
  patch.patch_u32(ifd1_next, 8);
  const auto r = Tiff::parse(view(patch.bytes()));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ifds.size(), 2u);
  EXPECT_TRUE(r->ifds[1].contains(257));
}

TEST(Chain, LaterDirectoryPastTheEndEndsTheChain) {
  auto bytes = chain({{256}, {257}});
  ByteBuilder patch;
  patch.bytes() = bytes;
  patch.patch_u32(8 + 2 + 12, 5000);
  const auto r = Tiff::parse(view(patch.bytes()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ifds.size(), 1u);
}

TEST(Chain, EmptyFirstDirectoryIsAnError) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8).u16(0).u32(0);
  const auto r = Tiff::parse(view(b.bytes()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid TIFF structure: empty IFD at 8");
}

TEST(Chain, CountFieldOutsideInputIsTruncated) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8).u8(1);
  EXPECT_EQ(Tiff::parse(view(b.bytes())).error(), TiffError::truncated(8));
  ByteBuilder c;  // a count but not one whole entry
  c.text("II").u16(42).u32(8).u16(1).zeros(11);
  EXPECT_EQ(Tiff::parse(view(c.bytes())).error(), TiffError::truncated(8));
}

TEST(Chain, IfdCountLimitEndsTheChain) {
  const auto bytes = chain({{256}, {257}, {258}});
  TiffLimits limits;
  limits.max_ifds = 2;
  const auto r = Tiff::parse_with(view(bytes), limits);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ifds.size(), 2u);
  limits.max_ifds = 0;
  EXPECT_EQ(Tiff::parse_with(view(bytes), limits).error(), TiffError::limit("IFD count"));
}

TEST(Directory, DeclaredEntriesBeyondTheInputAreCut) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8).u16(10);
  for (std::uint16_t t = 1; t <= 6; ++t) b.entry_short(t, t);
  b.zeros(5);  // part of a seventh entry
  const auto r = Tiff::parse(view(b.bytes()));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->ifds.size(), 1u);
  EXPECT_EQ(r->ifds[0].entries.size(), 6u);
}

TEST(Directory, MaxEntriesCutsAndEndsTheChain) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8).u16(9000);
  for (std::uint32_t i = 0; i < 9000; ++i) b.entry_short(static_cast<std::uint16_t>(i + 1), 1);
  const std::size_t next_field = b.size();
  b.u32(static_cast<std::uint32_t>(next_field + 4));
  b.u16(1).entry_short(256, 1).u32(0);  // a valid IFD1 that must not be read
  const auto r = Tiff::parse(view(b.bytes()));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->ifds.size(), 1u);
  EXPECT_EQ(r->ifds[0].entries.size(), 8192u);
  EXPECT_TRUE(r->ifds[0].contains(8192));
  EXPECT_FALSE(r->ifds[0].contains(8193));
}

TEST(Directory, DuplicatesKeepTheFirstAndBadTypesAreSkipped) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8).u16(5);
  b.entry_short(300, 1);
  b.entry_short(200, 2);
  b.entry_short(300, 3);
  b.entry(400, 14, 1, 0);  // type 14 does not exist
  b.entry(401, 0, 1, 0);   // nor does type 0
  b.u32(0);
  const auto r = Tiff::parse(view(b.bytes()));
  ASSERT_TRUE(r);
  const Ifd& ifd = r->ifds[0];
  ASSERT_EQ(ifd.entries.size(), 2u);
  EXPECT_EQ(ifd.entries[0].tag, 200);
  EXPECT_EQ(ifd.u16(300), 1);
  EXPECT_FALSE(ifd.contains(400));
}

TEST(Directory, InlineValuesIgnoreTheBase) {
  // A directory read with base 100: a SHORT pair sits in the entry, a SHORT
  // triple lies at its offset plus the base.
  ByteBuilder b;
  b.zeros(100);
  const std::size_t dir = b.size();
  b.u16(2);
  b.u16(1).u16(3).u32(2).u16(7).u16(8);
  b.u16(2).u16(3).u32(3).u32(40);  // value at 100 + 40
  b.u32(60);                       // next: 60 + base
  b.zeros(140 - b.size());
  b.u16(4).u16(5).u16(6);
  const auto r = reader::parse_ifd_at(view(b.bytes()), dir, ByteOrder::Little, 100, false, TiffLimits{});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ifd.value(1)->to_u64_vec(), (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(r->ifd.get(1)->offset, dir + 2 + 8);
  EXPECT_EQ(r->ifd.value(2)->to_u64_vec(), (std::vector<std::uint64_t>{4, 5, 6}));
  EXPECT_EQ(r->ifd.get(2)->offset, 140u);
  EXPECT_EQ(r->next_offset, 160u);
  EXPECT_EQ(r->ifd.offset, dir);
}

TEST(Directory, AsciiStopsAtTheFirstNul) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8).u16(1);
  b.u16(270).u16(2).u32(5).u32(26);
  b.u32(0);
  b.text(std::string_view("AB\0CD", 5));
  const auto r = Tiff::parse(view(b.bytes()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ifds[0].value(270)->text(), "AB");
  EXPECT_EQ(r->ifds[0].get(270)->count(), 3u);
}

TEST(Directory, ValuesOutsideTheInputOrOverflowingAreSkipped) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8).u16(3);
  b.entry(1, 4, 2, 0xFFFFFFF0);   // offset past the end
  b.entry(2, 12, 0x40000000, 8);  // 8 GiB of doubles
  b.entry_short(3, 9);
  b.u32(0);
  const auto r = Tiff::parse(view(b.bytes()));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->ifds[0].entries.size(), 1u);
  EXPECT_EQ(r->ifds[0].u16(3), 9);
}

TEST(Directory, ByteBudgetDropsLaterEntries) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8).u16(3);
  b.entry(1, 1, 100, 50);
  b.entry(2, 1, 100, 50);
  b.entry(3, 1, 100, 50);
  b.u32(0);
  b.zeros(200);
  TiffLimits limits;
  limits.byte_budget = 250;  // two entries of 100 value bytes and 12 entry bytes each
  const auto r = Tiff::parse_with(view(b.bytes()), limits);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ifds[0].contains(1));
  EXPECT_TRUE(r->ifds[0].contains(2));
  EXPECT_FALSE(r->ifds[0].contains(3));
}

TEST(Directory, OverlappingDirectoriesSpendTheBudgetPerEntry) {
  // 300 entries whose value fields also read as an entry count of 300, so
  // that a directory starts at every entry boundary; 200 SubIFDs point at
  // them. Each directory rereads the same empty values.
  ByteBuilder b;
  b.text("II").u16(42).u32(0);
  b.u16(300);
  for (std::uint16_t i = 0; i < 300; ++i) b.u16(static_cast<std::uint16_t>(i + 1)).u16(1).u32(0).u16(0).u16(300);
  b.u32(0);
  const std::size_t array = b.size();
  for (std::uint32_t j = 1; j <= 200; ++j) b.u32(8 + 12 * j);
  const std::size_t ifd0 = b.size();
  b.u16(1).entry(330, 4, 200, static_cast<std::uint32_t>(array)).u32(0);
  b.patch_u32(4, static_cast<std::uint32_t>(ifd0));
  TiffLimits limits;
  limits.byte_budget = 12000;
  const auto r = Tiff::parse_with(view(b.bytes()), limits);
  ASSERT_TRUE(r);
  std::size_t entries = 0;
  for (const Ifd* ifd : r->all_ifds()) entries += ifd->entries.size();
  // IFD0 spends 12 + 800 on its SubIFDs entry; every other entry 12: not 200
  // directories of about 300 entries each.
  EXPECT_EQ(entries, 1 + (12000u - 812) / 12);
  EXPECT_GE(r->ifds[0].subifds.size(), 3u);
}

TEST(Children, ExifPointingAtItsParentIsDropped) {
  ByteBuilder b;
  b.text("II").u16(42).u32(8).u16(2);
  b.entry_short(256, 1);
  b.entry_long(34665, 8);
  b.u32(0);
  const auto r = Tiff::parse(view(b.bytes()));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ifds[0].exif);
  EXPECT_TRUE(r->ifds[0].contains(34665));
}

TEST(Children, AllKindsAreOpenedInOrder) {
  // IFD0 at 8 with SubIFDs (two), EXIF, GPS; EXIF has an interoperability child.
  ByteBuilder b;
  b.text("II").u16(42).u32(8);
  const std::uint32_t base = 8 + 2 + 4 * 12 + 4;  // first child directory
  const std::uint32_t dir = 2 + 12 + 4;           // size of a one-entry directory
  b.u16(4);
  b.entry(330, 4, 2, base + 4 * dir);  // the offsets array, after the children
  b.entry_long(34665, base + 2 * dir);
  b.entry_long(34853, base + 3 * dir);
  b.entry_short(50000, 1);
  b.u32(0);
  b.u16(1).entry_short(1, 1).u32(0);             // sub 1
  b.u16(1).entry_short(2, 2).u32(0);             // sub 2
  b.u16(1).entry_long(40965, base + 4 * dir + 8).u32(0);  // EXIF
  b.u16(1).entry_short(4, 4).u32(0);             // GPS
  b.u32(base).u32(base + dir);                   // SubIFDs array
  b.u16(1).entry_short(5, 5).u32(0);             // interop
  const auto r = Tiff::parse(view(b.bytes()));
  ASSERT_TRUE(r);
  const Ifd& ifd0 = r->ifds[0];
  ASSERT_EQ(ifd0.subifds.size(), 2u);
  EXPECT_TRUE(ifd0.subifds[0].contains(1));
  EXPECT_TRUE(ifd0.subifds[1].contains(2));
  ASSERT_TRUE(ifd0.exif);
  ASSERT_TRUE(ifd0.exif->interop);
  EXPECT_TRUE(ifd0.exif->interop->contains(5));
  ASSERT_TRUE(ifd0.gps);
  EXPECT_TRUE(ifd0.gps->contains(4));
  EXPECT_EQ(r->gps(), ifd0.gps.get());

  TiffLimits no_children;
  no_children.children = false;
  const auto flat = Tiff::parse_with(view(b.bytes()), no_children);
  ASSERT_TRUE(flat);
  EXPECT_TRUE(flat->ifds[0].subifds.empty());
  EXPECT_FALSE(flat->ifds[0].exif);
}

TEST(Children, NestingStopsAtTheDepthLimit) {
  // Thirteen directories, each the only SubIFD of the one before.
  ByteBuilder b;
  b.text("II").u16(42).u32(8);
  const std::uint32_t dir = 2 + 12 + 4;
  for (std::uint32_t level = 0; level < 13; ++level) {
    b.u16(1);
    if (level < 12) {
      b.entry_long(330, 8 + (level + 1) * dir);
    } else {
      b.entry_short(1, 1);
    }
    b.u32(0);
  }
  const auto r = Tiff::parse(view(b.bytes()));
  ASSERT_TRUE(r);
  int depth = 0;
  for (const Ifd* i = &r->ifds[0]; !i->subifds.empty(); i = &i->subifds[0]) ++depth;
  EXPECT_EQ(depth, 10);  // levels 0 to 10
}

TEST(BigTiff, ReadsEightByteFields) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    ByteBuilder b(order);
    b.text(order == ByteOrder::Little ? "II" : "MM").u16(43).u16(8).u16(0).u64(16);
    b.u64(2);
    b.u16(256).u16(16).u64(1).u64(1ull << 40);     // LONG8 inline
    b.u16(258).u16(3).u64(4).u16(8).u16(8).u16(8).u16(8);  // four SHORTs inline
    b.u64(0);
    const auto r = Tiff::parse(view(b.bytes()));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->bigtiff);
    EXPECT_EQ(r->byte_order, order);
    EXPECT_EQ(r->ifds[0].u64(256), 1ull << 40);
    EXPECT_EQ(r->ifds[0].u64s(258), (std::vector<std::uint64_t>{8, 8, 8, 8}));
  }
}

TEST(Decode, AllTypesInBothOrders) {
  const std::vector<std::uint8_t> be = {0x00, 0x01, 0xFF, 0xFE};
  EXPECT_EQ(reader::decode(ByteOrder::Big, 3, view(be)), Value::short_({1, 0xFFFE}));
  EXPECT_EQ(reader::decode(ByteOrder::Little, 3, view(be)), Value::short_({0x0100, 0xFEFF}));
  EXPECT_EQ(reader::decode(ByteOrder::Big, 8, view(be)), Value::sshort({1, -2}));
  EXPECT_EQ(reader::decode(ByteOrder::Big, 9, view(be)), Value::slong({0x0001FFFE}));
  EXPECT_EQ(reader::decode(ByteOrder::Big, 6, view(be)), Value::sbyte({0, 1, -1, -2}));
  const std::vector<std::uint8_t> rat = {0, 0, 0, 1, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2};
  EXPECT_EQ(reader::decode(ByteOrder::Big, 5, view(rat)), Value::rational({{1, 3}, {0xFFFFFFFF, 2}}));
  EXPECT_EQ(reader::decode(ByteOrder::Big, 10, view(rat)), Value::srational({{1, 3}, {-1, 2}}));
  const std::vector<std::uint8_t> f = {0x3F, 0xC0, 0, 0};
  EXPECT_EQ(reader::decode(ByteOrder::Big, 11, view(f)), Value::float_({1.5f}));
  const std::vector<std::uint8_t> d = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  EXPECT_EQ(reader::decode(ByteOrder::Little, 12, view(d)), Value::double_({1.5}));
  EXPECT_EQ(reader::decode(ByteOrder::Little, 17, view(d)).get_i64(0), 0x3FF8000000000000);
  EXPECT_EQ(reader::decode(ByteOrder::Little, 2, view(std::vector<std::uint8_t>{})), Value::ascii(""));
  EXPECT_EQ(reader::decode(ByteOrder::Little, 1, view(std::vector<std::uint8_t>{})).size(), 0u);
}

TEST(EntrySpan, RefusesWhatDoesNotFit) {
  ByteBuilder b;
  b.entry(1, 3, 3, 4);  // three SHORTs at 4 + base
  b.zeros(8);
  EXPECT_TRUE(reader::entry_span(view(b.bytes()), 0, ByteOrder::Little, false, 0));
  const auto s = reader::entry_span(view(b.bytes()), 0, ByteOrder::Little, false, 10);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->offset, 14u);
  EXPECT_FALSE(reader::entry_span(view(b.bytes()), 0, ByteOrder::Little, false, 11));
  EXPECT_FALSE(reader::entry_span(view(b.bytes()), 0, ByteOrder::Little, false, ~std::uint64_t{0}));
  EXPECT_FALSE(reader::entry_span(view(b.bytes()), 15, ByteOrder::Little, false, 0));
}

TEST(ParseIfdAt, ReadsOneDirectoryAndReportsItsError) {
  // The maker-note reader and vendor decoders read lone directories.
  ByteBuilder b(ByteOrder::Big);
  b.text("MM").u16(42).u32(8).u16(1).entry_short(256, 3).u32(0);
  const auto r = reader::parse_ifd_at(view(b.bytes()), 8, ByteOrder::Big, 0, false, TiffLimits{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ifd.u16(256), 3);
  EXPECT_EQ(r->next_offset, 0u);
  const auto bad = reader::parse_ifd_at(view(b.bytes()), 100, ByteOrder::Big, 0, false, TiffLimits{});
  EXPECT_EQ(bad.error(), TiffError::truncated(100));
}

}  // namespace
}  // namespace osprane::tiff
