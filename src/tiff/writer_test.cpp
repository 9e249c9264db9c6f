#include "tiff/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tiff/image.h"
#include "tiff/internal/writer_limits.h"
#include "tiff/reader.h"
#include "tiff/testing/byte_builder.h"

namespace osprane::tiff {
namespace {

using testing::view;

std::vector<std::uint8_t> write_ok(const TiffWriter& w, const std::vector<IfdBuilder>& ifds) {
  auto r = w.write(ifds);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : std::vector<std::uint8_t>{};
}

TEST(Writer, NoBuildersIsInvalid) {
  EXPECT_EQ(TiffWriter{}.write({}).error().message(), "invalid TIFF structure: no IFDs to write");
}

TEST(Writer, OneShortTagClassicLayout) {
  IfdBuilder b;
  b.set(274, Value::short_({6}));
  const auto bytes = write_ok(TiffWriter{ByteOrder::Little, false}, {b});
  const std::vector<std::uint8_t> expected = {'I', 'I', 42, 0, 8, 0, 0, 0,  // header
                                              1, 0,                          // one entry
                                              0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,
                                              0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  const auto big = write_ok(TiffWriter{ByteOrder::Big, false}, {b});
  const std::vector<std::uint8_t> expected_big = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                                  0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,
                                                  0, 0, 0, 0};
  EXPECT_EQ(big, expected_big);
}

TEST(Writer, TextInlineUpToFourBytesThenOutOfLineAtEvenOffsets) {
  IfdBuilder b;
  b.set(270, Value::ascii("abc"));   // 4 bytes with NUL: inline
  b.set(271, Value::ascii("abcd"));  // 5 bytes: out of line
  b.set(272, Value::ascii("xyzzy")); // 6 bytes: out of line, even start
  const auto bytes = write_ok(TiffWriter{}, {b});
  // Values after the header: "abcd\0" at 8, pad at 13, "xyzzy\0" at 14, directory at 20.
  EXPECT_EQ(bytes[4], 20);
  EXPECT_EQ(bytes[13], 0);
  EXPECT_EQ(std::string(bytes.begin() + 14, bytes.begin() + 19), "xyzzy");
  const auto t = Tiff::parse(view(bytes));
  ASSERT_TRUE(t);
  const Ifd& ifd = t->ifds[0];
  EXPECT_EQ(ifd.get(270)->count(), 4u);
  EXPECT_EQ(ifd.get(270)->offset, 20u + 2 + 8);
  EXPECT_EQ(ifd.get(271)->offset, 8u);
  EXPECT_EQ(ifd.get(272)->offset, 14u);
  EXPECT_EQ(ifd.string(272), "xyzzy");
}

TEST(Writer, RationalIsInlineOnlyInBigTiff) {
  IfdBuilder one, two;
  one.set(282, Value::rational({{72, 1}}));
  two.set(282, Value::rational({{72, 1}, {3, 2}}));
  struct Case {
    bool bigtiff;
    const IfdBuilder* b;
    bool inline_value;
  };
  for (const Case& c : {Case{false, &one, false}, Case{true, &one, true}, Case{false, &two, false},
                        Case{true, &two, false}}) {
    const auto bytes = write_ok(TiffWriter{ByteOrder::Little, c.bigtiff}, {*c.b});
    const auto t = Tiff::parse(view(bytes));
    ASSERT_TRUE(t);
    const Entry* e = t->ifds[0].get(282);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value, c.b->values.at(282));
    const std::uint64_t header = c.bigtiff ? 16 : 8;
    EXPECT_EQ(e->offset == header, !c.inline_value) << c.bigtiff;
  }
}

TEST(Writer, ChainAndChildrenLieBeforeTheirParents) {
  IfdBuilder exif;
  exif.set(33434, Value::rational({{1, 250}}));
  IfdBuilder ifd0;
  ifd0.set(256, Value::long_({2})).set(257, Value::long_({1}));
  ifd0.set(273, Value::long_({999}));  // replaced by the writer
  ifd0.set_image(Strips{1, {{1, 2, 3}}});
  ifd0.set_child(34665, exif);
  IfdBuilder ifd1;
  ifd1.set(256, Value::short_({1}));
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    for (bool bigtiff : {false, true}) {
      const auto bytes = write_ok(TiffWriter{order, bigtiff}, {ifd0, ifd1});
      const auto t = Tiff::parse(view(bytes));
      ASSERT_TRUE(t);
      ASSERT_EQ(t->ifds.size(), 2u);
      const Ifd& i0 = t->ifds[0];
      ASSERT_TRUE(i0.exif);
      EXPECT_LT(i0.exif->offset, i0.offset);
      EXPECT_LT(i0.offset, t->ifds[1].offset);
      EXPECT_EQ(i0.exif->f64(33434), 1.0 / 250);
      EXPECT_EQ(i0.u32(278), 1u);
      const auto info = i0.image();
      ASSERT_TRUE(info);
      const auto chunks = info->chunks(bytes.size());
      ASSERT_EQ(chunks.size(), 1u);
      EXPECT_NE(chunks[0].offset, 999u);
      const auto data = image::chunk_bytes(view(bytes), chunks[0]);
      ASSERT_TRUE(data);
      EXPECT_EQ(std::vector<std::uint8_t>(data->begin(), data->end()), (std::vector<std::uint8_t>{1, 2, 3}));
      EXPECT_EQ(i0.value(273)->type(), bigtiff ? Type::Long8 : Type::Long);
    }
  }
}

TEST(Writer, TilesAndSubIfdsRoundTrip) {
  IfdBuilder sub;
  sub.set(256, Value::long_({4})).set(257, Value::long_({4}));
  sub.set_image(Tiles{16, 16, {{9, 9}, {8}}});
  IfdBuilder root;
  root.set(256, Value::long_({1})).set(257, Value::long_({1}));
  root.subifds = {sub, sub};
  const auto bytes = write_ok(TiffWriter{ByteOrder::Big, true}, {root});
  const auto t = Tiff::parse(view(bytes));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->ifds[0].subifds.size(), 2u);
  const auto info = t->ifds[0].subifds[1].image();
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->tiled());
  EXPECT_EQ(info->byte_counts, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(info->offsets[0] % 2, 0u);
  EXPECT_EQ(info->offsets[1] % 2, 0u);
}

IfdBuilder nested(int levels) {
  IfdBuilder b;
  b.set(1, Value::short_({static_cast<std::uint16_t>(levels)}));
  if (levels > 1) b.set_child(34665, nested(levels - 1));
  return b;
}

TEST(Writer, NestingDepthSixteenIsTheLimit) {
  EXPECT_TRUE(TiffWriter{}.write({nested(17)}));
  EXPECT_EQ(TiffWriter{}.write({nested(18)}).error(), TiffError::limit("IFD nesting depth"));
  const TiffWriter big{ByteOrder::Little, true};
  EXPECT_EQ(big.write({nested(18)}).error(), TiffError::limit("IFD nesting depth"));
}

TEST(Writer, ClassicEntryCountLimit) {
  IfdBuilder b;
  for (std::uint32_t tag = 0; tag < 65536; ++tag) b.set(static_cast<std::uint16_t>(tag), Value::short_({1}));
  EXPECT_EQ(TiffWriter{}.write({b}).error(), TiffError::limit("more than 65535 entries"));
  const TiffWriter big_writer{ByteOrder::Little, true};
  const auto big = big_writer.write({b});
  ASSERT_TRUE(big);
  TiffLimits limits;
  limits.max_entries = 70000;
  const auto t = Tiff::parse_with(view(*big), limits);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ifds[0].entries.size(), 65536u);
}

TEST(Writer, ClassicSizeChecksWhereTheyArise) {
  // The ceiling is lowered so that each check can be reached cheaply.
  IfdBuilder strips;
  strips.set_image(Strips{1, {std::vector<std::uint8_t>(200, 1), std::vector<std::uint8_t>(10, 2)}});
  EXPECT_EQ(internal::write_with_classic_max(TiffWriter{}, {strips}, 100).error().message(),
            "resource limit exceeded: classic TIFF larger than 4 GiB");
  IfdBuilder text;
  text.set(270, Value::ascii(std::string(150, 'x')));
  EXPECT_EQ(internal::write_with_classic_max(TiffWriter{}, {text}, 100).error(),
            TiffError::limit("classic TIFF larger than 4 GiB"));
  IfdBuilder fits;
  fits.set(270, Value::ascii(std::string(80, 'x')));
  EXPECT_TRUE(internal::write_with_classic_max(TiffWriter{}, {fits}, 100));
  // The second directory of the chain starts past the ceiling.
  EXPECT_EQ(internal::write_with_classic_max(TiffWriter{}, {fits, fits}, 100).error(),
            TiffError::limit("classic TIFF larger than 4 GiB"));
  // BigTIFF has none of these limits.
  const TiffWriter big{ByteOrder::Little, true};
  EXPECT_TRUE(internal::write_with_classic_max(big, {strips, text}, 100));
}

TEST(Writer, EncodeText) {
  EXPECT_EQ(writer::encode(ByteOrder::Big, Value::ascii("")), (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(writer::encode(ByteOrder::Big, Value::long_({0x01020304})), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(writer::encode(ByteOrder::Little, Value::srational({{-1, 2}})),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}));
}

TEST(Writer, EveryTypeRoundTripsThroughTheReader) {
  const std::vector<Value> values = {
      Value::byte({1, 2, 3, 4, 5}),   Value::ascii("hello"),          Value::short_({1, 65535, 3}),
      Value::long_({7, 0xFFFFFFFF}),  Value::rational({{1, 3}}),      Value::sbyte({-1, 2, -3, 4, -5}),
      Value::undefined({0, 9}),       Value::sshort({-2, 3, -4}),     Value::slong({-5, 6}),
      Value::srational({{-1, 7}}),    Value::float_({1.25f, -2.5f}),  Value::double_({3.5}),
      Value::ifd({0}),                Value::long8({1ull << 50, 2}), Value::slong8({-(1ll << 50)}),
      Value::ifd8({3}),
  };
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    for (bool bigtiff : {false, true}) {
      IfdBuilder b;
      for (std::size_t i = 0; i < values.size(); ++i) b.set(static_cast<std::uint16_t>(1000 + i), values[i]);
      const auto bytes = write_ok(TiffWriter{order, bigtiff}, {b});
      TiffLimits limits;
      limits.children = false;
      const auto t = Tiff::parse_with(view(bytes), limits);
      ASSERT_TRUE(t);
      for (std::size_t i = 0; i < values.size(); ++i) {
        const Value* v = t->ifds[0].value(static_cast<std::uint16_t>(1000 + i));
        ASSERT_TRUE(v) << i;
        EXPECT_EQ(*v, values[i]) << i << " bigtiff " << bigtiff;
      }
    }
  }
}

TEST(Rational, PowerOfTenDenominators) {
  struct Case {
    double x;
    std::pair<std::uint32_t, std::uint32_t> r;
  };
  const Case cases[] = {
      {0.5, {5, 10}},
      {0.25, {25, 100}},
      {2.8, {28, 10}},
      {1.0 / 3.0, {333333, 1000000}},
      {4294967296.0, {4294967295u, 1}},
      {500000000.5, {500000001, 1}},
      {-1.0, {0, 1}},
      {0.0, {0, 1}},
      {std::numeric_limits<double>::quiet_NaN(), {0, 1}},
      {std::numeric_limits<double>::infinity(), {0, 1}},
      {72.0, {72, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(writer::rational(c.x), c.r) << c.x;
}

TEST(Rational, Signed) {
  EXPECT_EQ(writer::srational(-0.5), (std::pair<std::int32_t, std::int32_t>{-5, 10}));
  EXPECT_EQ(writer::srational(0.0), (std::pair<std::int32_t, std::int32_t>{0, 1}));
  EXPECT_EQ(writer::srational(-3e9), (std::pair<std::int32_t, std::int32_t>{-2147483647 - 1, 1}));
  EXPECT_EQ(writer::srational(std::nan("")), (std::pair<std::int32_t, std::int32_t>{0, 1}));
  EXPECT_EQ(writer::srational(-1.0 / 3.0), (std::pair<std::int32_t, std::int32_t>{-333333, 1000000}));
}

}  // namespace
}  // namespace osprane::tiff
