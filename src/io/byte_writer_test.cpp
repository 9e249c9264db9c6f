#include "io/byte_writer.h"

#include <vector>

#include <gtest/gtest.h>

#include "base/contract.h"
#include "io/byte_cursor.h"

namespace osprane::io {
namespace {

using Vec = std::vector<std::uint8_t>;

TEST(ByteWriter, NumbersInEitherOrder) {
  struct Case {
    ByteOrder order;
    Vec want;
  };
  const Case cases[] = {
      {ByteOrder::Big, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0xBC, 0xDE,
                        0x3F, 0x80, 0x00, 0x00, 0x01, 0x02, 0x03}},
      {ByteOrder::Little, {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xDE, 0xBC, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x80, 0x3F, 0x03, 0x02, 0x01}},
  };
  for (const Case& c : cases) {
    ByteWriter w(c.order);
    w.u16(0x1234).u32(0x12345678).u64(0xABCDE).put(1.0f).uint(0x010203, 3);
    EXPECT_EQ(w.bytes, c.want);
    // What the writer stores, the cursor reads back.
    ByteCursor r(w.bytes, c.order);
    EXPECT_EQ(*r.u16(), 0x1234);
    EXPECT_EQ(*r.u32(), 0x12345678u);
    EXPECT_EQ(*r.u64(), 0xABCDEu);
    EXPECT_EQ(*r.f32(), 1.0f);
    EXPECT_EQ(*r.uint_at(r.pos(), 3), 0x010203u);
  }
  // The fixed-order forms ignore the writer's order.
  EXPECT_EQ(ByteWriter(ByteOrder::Little).be(0x0102, 2).le(0x0102, 2).bytes, (Vec{1, 2, 2, 1}));
}

TEST(ByteWriter, TextBytesAndPadding) {
  ByteWriter w;
  w.text("ab").raw(Vec{1}).raw({2, 3}).fill(9, 2).align(4);
  EXPECT_EQ(w.bytes, (Vec{'a', 'b', 1, 2, 3, 9, 9, 0}));
  w.align(4);
  EXPECT_EQ(w.size(), 8u);
  EXPECT_EQ(std::move(w).take().size(), 8u);
}

TEST(ByteWriter, LengthsPatchedLater) {
  // A JPEG segment length counts its own two bytes; a PNG chunk length
  // counts only the data after the type; an ISO box size counts it all.
  ByteWriter jpeg;
  jpeg.raw({0xFF, 0xE1});
  const auto segment = jpeg.placeholder(2);
  jpeg.text("Exif");
  jpeg.patch_length(segment, 2, segment);
  EXPECT_EQ(jpeg.bytes, (Vec{0xFF, 0xE1, 0, 6, 'E', 'x', 'i', 'f'}));

  ByteWriter png;
  const auto chunk = png.placeholder(4);
  png.text("IEND").text("xyz");
  png.patch_length(chunk, 4, chunk + 8);
  EXPECT_EQ(png.bytes[3], 3);

  ByteWriter box(ByteOrder::Little);
  const auto size = box.placeholder(4);
  box.text("ftyp");
  box.patch_length(size, 4, size);
  EXPECT_EQ(box.bytes, (Vec{8, 0, 0, 0, 'f', 't', 'y', 'p'}));
  box.patch(4, 0x41424344, 4);
  EXPECT_EQ(box.bytes[4], 0x44);
}

TEST(ByteWriter, PatchOutsideTheBytesIsAContractFailure) {
  ByteWriter w;
  w.u16(0);
  EXPECT_THROW(w.patch(1, 0, 2), base::ContractFailure);
  EXPECT_THROW(w.patch_length(0, 2, 3), base::ContractFailure);
  EXPECT_THROW(w.uint(0, 9), base::ContractFailure);
}

}  // namespace
}  // namespace osprane::io
