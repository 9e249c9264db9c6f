#include "tiff/tiff.h"

#include <gtest/gtest.h>

#include <limits>

namespace osprane::tiff {
namespace {

Entry entry(std::uint16_t tag, Value v) { return Entry{tag, std::move(v), 0}; }

Ifd ifd_with(std::vector<Entry> entries) {
  Ifd ifd;
  ifd.entries = std::move(entries);
  return ifd;
}

TEST(TiffError, MessagesCarryTheirPayload) {
  EXPECT_EQ(TiffError::bad_header().message(), "not a TIFF stream (bad header)");
  EXPECT_EQ(TiffError::truncated(77).message(), "data truncated at offset 77");
  EXPECT_EQ(TiffError::invalid("no IFDs").message(), "invalid TIFF structure: no IFDs");
  EXPECT_EQ(TiffError::limit("IFD count").message(), "resource limit exceeded: IFD count");
  EXPECT_EQ(TiffError::missing_tag(323).message(), "missing required tag 323");
}

TEST(TypeCodes, RoundTripAndGaps) {
  for (std::uint16_t code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18}) {
    const auto t = type_from_code(code);
    ASSERT_TRUE(t) << code;
    EXPECT_EQ(type_code(*t), code);
  }
  for (std::uint16_t code : {0, 14, 15, 19, 0xFFFF}) EXPECT_FALSE(type_from_code(code)) << code;
}

TEST(Value, NumericConversionTable) {
  struct Case {
    const char* name;
    Value v;
    std::optional<std::uint64_t> u;
    std::optional<std::int64_t> i;
    std::optional<double> f;
  };
  const std::uint64_t two63 = std::uint64_t{1} << 63;
  const Case cases[] = {
      {"byte", Value::byte({200}), 200, 200, 200.0},
      {"undefined", Value::undefined({7}), 7, 7, 7.0},
      {"short", Value::short_({65535}), 65535, 65535, 65535.0},
      {"long", Value::long_({4000000000u}), 4000000000u, 4000000000, 4e9},
      {"ifd", Value::ifd({12}), 12, 12, 12.0},
      {"long8 2^63", Value::long8({two63}), two63, std::nullopt, 9223372036854775808.0},
      {"ifd8", Value::ifd8({5}), 5, 5, 5.0},
      {"sshort -1", Value::sshort({-1}), std::nullopt, -1, -1.0},
      {"sbyte 5", Value::sbyte({5}), 5, 5, 5.0},
      {"slong -7", Value::slong({-7}), std::nullopt, -7, -7.0},
      {"slong8", Value::slong8({-3}), std::nullopt, -3, -3.0},
      {"rational 1/3", Value::rational({{1, 3}}), std::nullopt, std::nullopt, 1.0 / 3.0},
      {"rational 1/0", Value::rational({{1, 0}}), std::nullopt, std::nullopt, std::nullopt},
      {"srational -1/4", Value::srational({{-1, 4}}), std::nullopt, std::nullopt, -0.25},
      {"float", Value::float_({1.5f}), std::nullopt, std::nullopt, 1.5},
      {"double", Value::double_({2.25}), std::nullopt, std::nullopt, 2.25},
      {"ascii", Value::ascii("12"), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.get_u64(0), c.u) << c.name;
    EXPECT_EQ(c.v.get_i64(0), c.i) << c.name;
    EXPECT_EQ(c.v.get_f64(0), c.f) << c.name;
    EXPECT_FALSE(c.v.get_u64(1)) << c.name << ": index past the end";
    EXPECT_FALSE(c.v.get_f64(5)) << c.name;
  }
}

TEST(Value, ToU64VecStopsAtFirstNonConverting) {
  EXPECT_EQ(Value::slong({5, -1, 7}).to_u64_vec(), (std::vector<std::uint64_t>{5}));
  EXPECT_TRUE(Value::slong({-1, 5}).to_u64_vec().empty());
  EXPECT_TRUE(Value::ascii("123").to_u64_vec().empty());
  EXPECT_EQ(Value::short_({1, 2, 3}).to_u64_vec(), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(Value, AsStrRules) {
  EXPECT_EQ(Value::ascii(std::string("Cam  \0 ", 7)).as_str(), "Cam");
  EXPECT_EQ(Value::ascii("  lead").as_str(), "  lead");
  EXPECT_EQ(Value::undefined({'A', 'B', 'C', 0, 'D'}).as_str(), "ABC");
  EXPECT_EQ(Value::undefined({'A', 'B', 'C', '\t', '\n'}).as_str(), "ABC");
  EXPECT_EQ(Value::byte({'A', 0xFF, 'B'}).as_str(), "A\xEF\xBF\xBD" "B");
  // U+3000 IDEOGRAPHIC SPACE is Unicode white space.
  EXPECT_EQ(Value::byte({'x', 0xE3, 0x80, 0x80}).as_str(), "x");
  EXPECT_FALSE(Value::short_({1}).as_str());
  EXPECT_EQ(Value::ascii("").as_str(), "");
}

TEST(Entry, CountAddsTheNulOfText) {
  EXPECT_EQ(entry(1, Value::ascii("abcde")).count(), 6u);
  EXPECT_EQ(entry(1, Value::rational({{1, 2}, {3, 4}})).count(), 2u);
  EXPECT_EQ(entry(1, Value::ascii("")).count(), 1u);
}

TEST(Ifd, GettersSaturateAndConvert) {
  const Ifd ifd = ifd_with({
      entry(1, Value::long_({70000})),
      entry(2, Value::long8({std::uint64_t{1} << 40})),
      entry(3, Value::sshort({-1})),
      entry(4, Value::rational({{1, 0}, {1, 2}})),
      entry(5, Value::rational({{1, 3}})),
      entry(6, Value::ascii("  ")),
      entry(7, Value::short_({9})),
      entry(8, Value::ascii("name")),
      entry(9, Value::undefined({1, 2})),
  });
  EXPECT_EQ(ifd.u16(1), 65535);
  EXPECT_EQ(ifd.u32(2), 4294967295u);
  EXPECT_EQ(ifd.u64(2), std::uint64_t{1} << 40);
  EXPECT_FALSE(ifd.u16(3));
  EXPECT_EQ(ifd.i64(3), -1);
  EXPECT_EQ(ifd.f64s(4), (std::vector<double>{0.0, 0.5}));
  EXPECT_FALSE(ifd.f64(4));
  EXPECT_FALSE(ifd.u64(5));
  ASSERT_TRUE(ifd.u64s(5));
  EXPECT_TRUE(ifd.u64s(5)->empty());
  EXPECT_FALSE(ifd.u64s(99));
  EXPECT_FALSE(ifd.string(6));
  EXPECT_EQ(ifd.string(8), "name");
  EXPECT_FALSE(ifd.bytes(7));
  EXPECT_FALSE(ifd.bytes(99));
  ASSERT_TRUE(ifd.bytes(8));
  EXPECT_EQ(ifd.bytes(8)->size(), 4u);
  ASSERT_TRUE(ifd.bytes(9));
  EXPECT_EQ(ifd.bytes(9)->size(), 2u);
  EXPECT_TRUE(ifd.contains(9));
  EXPECT_FALSE(ifd.contains(10));
  EXPECT_FALSE(ifd.get(0));
  EXPECT_EQ(ifd.f64s(8), std::vector<double>{});
}

Ifd tagged(std::uint64_t offset, std::vector<Entry> entries = {}) {
  Ifd ifd = ifd_with(std::move(entries));
  ifd.offset = offset;
  return ifd;
}

TEST(Ifd, WalkIsDepthFirstParentBeforeChildren) {
  Ifd root = tagged(1);
  Ifd s1 = tagged(2);
  s1.subifds.push_back(tagged(3));
  Ifd s2 = tagged(4);
  s2.subifds.push_back(tagged(5));
  root.subifds.push_back(std::move(s1));
  root.subifds.push_back(std::move(s2));
  root.exif = std::make_unique<Ifd>(tagged(6));
  root.exif->interop = std::make_unique<Ifd>(tagged(7));
  root.gps = std::make_unique<Ifd>(tagged(8));
  std::vector<std::uint64_t> order;
  for (const Ifd* i : root.walk()) order.push_back(i->offset);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  // Copies are deep.
  const Ifd copy = root;
  root.exif->offset = 60;
  EXPECT_EQ(copy.exif->offset, 6u);
  EXPECT_EQ(copy.walk().size(), 8u);
}

TEST(Tiff, FindPrefersIfd0ThenExifThenWalkOrder) {
  Tiff t;
  Ifd ifd0 = tagged(10, {entry(100, Value::short_({0}))});
  Ifd sub = tagged(11, {entry(300, Value::short_({11}))});
  ifd0.subifds.push_back(std::move(sub));
  Ifd ifd1 = tagged(20, {entry(200, Value::short_({1})), entry(300, Value::short_({1}))});
  ifd1.exif = std::make_unique<Ifd>(tagged(21, {entry(200, Value::short_({2}))}));
  t.ifds.push_back(std::move(ifd0));
  t.ifds.push_back(std::move(ifd1));

  // IFD0 has no EXIF child but IFD1 does.
  ASSERT_TRUE(t.exif());
  EXPECT_EQ(t.exif()->offset, 21u);
  EXPECT_FALSE(t.gps());
  // In IFD1 and in the EXIF directory: the EXIF entry.
  ASSERT_TRUE(t.find(200));
  EXPECT_EQ(t.find(200)->value.get_u64(0), 2u);
  // In a sub-IFD of IFD0 and in IFD1: the sub-IFD's entry.
  ASSERT_TRUE(t.find(300));
  EXPECT_EQ(t.find(300)->value.get_u64(0), 11u);
  EXPECT_EQ(t.find(100)->value.get_u64(0), 0u);
  EXPECT_FALSE(t.find(999));
  EXPECT_EQ(t.all_ifds().size(), 4u);
}

TEST(ByteOrder, PutWritesInOrder) {
  std::vector<std::uint8_t> b;
  put_u16(ByteOrder::Big, b, 0x0102);
  put_u32(ByteOrder::Little, b, 0x03040506);
  put_u64(ByteOrder::Big, b, 0x0708);
  EXPECT_EQ(b, (std::vector<std::uint8_t>{1, 2, 6, 5, 4, 3, 0, 0, 0, 0, 0, 0, 7, 8}));
}

}  // namespace
}  // namespace osprane::tiff
