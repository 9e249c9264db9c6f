#include "tiff/makernote.h"

#include <gtest/gtest.h>

#include "tiff/testing/byte_builder.h"

namespace osprane::tiff::makernote {
namespace {

using testing::ByteBuilder;

using testing::view;

// A one-entry classic directory whose value (LONG pair) lies at `value_offset`.
void directory(ByteBuilder& b, std::uint32_t value_offset) {
  b.u16(1).entry(1, 4, 2, value_offset).u32(0);
}

std::optional<MakerNote> parse(const ByteBuilder& b, std::uint64_t offset, ByteOrder parent) {
  return parse_makernote(view(b.bytes()), offset, b.size() - offset, parent);
}

TEST(MakerNote, NikonHeaders) {
  ByteBuilder only(ByteOrder::Little);
  only.zeros(20).text(std::string_view("Nikon\0", 6));
  EXPECT_FALSE(parse(only, 20, ByteOrder::Little));

  // New layout: embedded big-endian TIFF header at P + 10, directory at 8.
  ByteBuilder b(ByteOrder::Big);
  b.zeros(20);
  const std::uint64_t p = b.size();
  b.text(std::string_view("Nikon\0\x02\x10\0\0", 10)).text("MM").u16(42).u32(8);
  directory(b, 8 + 18);  // relative to P + 10
  b.u32(11).u32(22);
  const auto m = parse(b, p, ByteOrder::Little);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, MakerNoteKind::NikonTiff);
  EXPECT_EQ(m->byte_order, ByteOrder::Big);
  EXPECT_EQ(m->base, p + 10);
  EXPECT_EQ(m->ifd.offset, p + 18);
  EXPECT_EQ(m->ifd.value(1)->to_u64_vec(), (std::vector<std::uint64_t>{11, 22}));

  // Old layout: directory at P + 8, absolute offsets.
  ByteBuilder old(ByteOrder::Little);
  old.zeros(4);
  old.text(std::string_view("Nikon\0\x01\0", 8));
  directory(old, 4 + 8 + 18);
  old.u32(5).u32(6);
  const auto o = parse(old, 4, ByteOrder::Little);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, MakerNoteKind::NikonOld);
  EXPECT_EQ(o->base, 0u);
  EXPECT_EQ(o->ifd.value(1)->to_u64_vec(), (std::vector<std::uint64_t>{5, 6}));

  ByteBuilder bad(ByteOrder::Little);
  bad.text(std::string_view("Nikon\0\x02\0\0\0XX\0*\0\0\0\x08", 18)).zeros(20);
  EXPECT_FALSE(parse(bad, 0, ByteOrder::Little));
}

TEST(MakerNote, FujifilmIsLittleEndianRelativeToItsStart) {
  ByteBuilder b(ByteOrder::Little);
  b.zeros(6);
  b.text("FUJIFILM").u32(12);
  directory(b, 12 + 18);
  b.u32(1).u32(2);
  const auto m = parse(b, 6, ByteOrder::Big);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, MakerNoteKind::Fujifilm);
  EXPECT_EQ(m->byte_order, ByteOrder::Little);
  EXPECT_EQ(m->base, 6u);
  EXPECT_EQ(m->ifd.value(1)->to_u64_vec(), (std::vector<std::uint64_t>{1, 2}));
}

TEST(MakerNote, OlympusAndOmSystem) {
  ByteBuilder b(ByteOrder::Little);
  b.text(std::string_view("OLYMPUS\0II\x03\0", 12));
  directory(b, 12 + 18);
  b.u32(3).u32(4);
  const auto m = parse(b, 0, ByteOrder::Big);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, MakerNoteKind::Olympus);
  EXPECT_EQ(m->byte_order, ByteOrder::Little);
  EXPECT_EQ(m->ifd.offset, 12u);

  ByteBuilder om(ByteOrder::Big);
  om.text(std::string_view("OM SYSTEM\0\0\0MM\0\x04", 16));
  directory(om, 16 + 18);
  om.u32(3).u32(4);
  const auto o = parse(om, 0, ByteOrder::Little);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, MakerNoteKind::Olympus);
  EXPECT_EQ(o->byte_order, ByteOrder::Big);
  EXPECT_EQ(o->ifd.offset, 16u);
}

TEST(MakerNote, OtherHeaders) {
  struct Case {
    const char* name;
    std::string header;
    std::uint64_t directory_at;
    bool relative;
    MakerNoteKind kind;
  };
  const Case cases[] = {
      {"old Olympus", std::string("OLYMP\0\0\0", 8), 8, false, MakerNoteKind::OlympusOld},
      {"Epson", std::string("EPSON\0\0\0", 8), 8, false, MakerNoteKind::OlympusOld},
      {"Panasonic", std::string("Panasonic\0\0\0", 12), 12, false, MakerNoteKind::Panasonic},
      {"Pentax AOC", std::string("AOC\0II", 6), 6, false, MakerNoteKind::PentaxAoc},
      {"Pentax", std::string("PENTAX \0II", 10), 10, true, MakerNoteKind::Pentax},
      {"Sony", std::string("SONY DSC \0\0\0", 12), 12, false, MakerNoteKind::Sony},
      {"Hasselblad VHAB", std::string("VHAB     \0\0\0", 12), 12, false, MakerNoteKind::Sony},
      {"Canon (no header)", "", 0, false, MakerNoteKind::Plain},
  };
  for (const Case& c : cases) {
    const std::uint64_t p = 30;
    ByteBuilder b(ByteOrder::Little);
    b.zeros(p).text(c.header);
    const std::uint32_t value_at = static_cast<std::uint32_t>(c.directory_at + 18 + (c.relative ? 0 : p));
    directory(b, value_at);
    b.u32(7).u32(8);
    const auto m = parse(b, p, ByteOrder::Little);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->kind, c.kind) << c.name;
    EXPECT_EQ(m->ifd.offset, p + c.directory_at) << c.name;
    EXPECT_EQ(m->base, c.relative ? p : 0) << c.name;
    EXPECT_EQ(m->ifd.value(1)->to_u64_vec(), (std::vector<std::uint64_t>{7, 8})) << c.name;
  }
}

TEST(MakerNote, SonyFallsBackToPlain) {
  // A note starting "SONY" whose P + 12 holds no directory but whose start
  // does: the count field reads "SO", more entries than exist, and the one
  // whole entry after it is kept.
  ByteBuilder b(ByteOrder::Little);
  b.u16(1).entry(0x4E4F, 4, 2, 100).u32(0);
  b.bytes()[0] = 'S';
  b.bytes()[1] = 'O';
  b.bytes()[2] = 'N';
  b.bytes()[3] = 'Y';
  b.zeros(100 - b.size()).u32(1).u32(2);
  const auto m = parse(b, 0, ByteOrder::Little);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, MakerNoteKind::Plain);
  EXPECT_EQ(m->ifd.offset, 0u);
}

TEST(MakerNote, AbsentForUnusableInput) {
  ByteBuilder tiny(ByteOrder::Little);
  tiny.text("abc");
  EXPECT_FALSE(parse(tiny, 0, ByteOrder::Little));
  EXPECT_FALSE(parse_makernote(view(tiny.bytes()), 3, 0, ByteOrder::Little));
  EXPECT_FALSE(parse_makernote(view(tiny.bytes()), 4, 0, ByteOrder::Little));
  EXPECT_FALSE(parse_makernote(view(tiny.bytes()), 1, ~std::uint64_t{0}, ByteOrder::Little));
  // Declared entries, none usable (type 0).
  ByteBuilder unusable(ByteOrder::Little);
  unusable.u16(2).entry(1, 0, 1, 0).entry(2, 0, 1, 0).u32(0);
  EXPECT_FALSE(parse(unusable, 0, ByteOrder::Little));
}

}  // namespace
}  // namespace osprane::tiff::makernote
