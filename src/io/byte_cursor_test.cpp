#include "io/byte_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace osprane::io {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

const std::vector<std::uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

TEST(ByteCursor, NumbersInEitherOrder) {
  ByteCursor big(kBytes, ByteOrder::Big);
  EXPECT_EQ(big.u8(), 0x01);
  EXPECT_EQ(big.u16(), 0x0203);
  EXPECT_EQ(big.u32(), 0x04050607u);
  EXPECT_EQ(big.pos(), 7u);
  EXPECT_EQ(big.remaining(), 3u);

  ByteCursor little(kBytes, ByteOrder::Little);
  EXPECT_EQ(little.u16(), 0x0201);
  EXPECT_EQ(little.u64(), 0x0A09080706050403u);
  EXPECT_TRUE(little.at_end());

  // Explicit orders ignore the cursor's own.
  ByteCursor c(kBytes, ByteOrder::Little);
  EXPECT_EQ(c.u16be(), 0x0102);
  EXPECT_EQ(c.u32be(), 0x03040506u);
  EXPECT_EQ(c.u32le(), 0x0A090807u);
  c.set_order(ByteOrder::Big);
  ASSERT_TRUE(c.seek(0));
  EXPECT_EQ(c.u16le(), 0x0201);
  EXPECT_EQ(c.u64be(), 0x030405060708090Au);
}

TEST(ByteCursor, SignedAndFloatingNumbers) {
  const std::vector<std::uint8_t> b = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x85, 0x3F, 0x80, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
  ByteCursor c(b, ByteOrder::Big);
  EXPECT_EQ(c.i16(), -2);
  EXPECT_EQ(c.i32(), -123);
  EXPECT_EQ(c.f32(), 1.0f);
  EXPECT_EQ(c.f64(), -2.0);
  EXPECT_EQ(c.i8(), -128);
}

TEST(ByteCursor, FailedReadsLeaveThePosition) {
  ByteCursor c(kBytes);
  ASSERT_TRUE(c.skip(8));
  EXPECT_EQ(c.u32().error(), IoError::Truncated);
  EXPECT_EQ(c.pos(), 8u);
  EXPECT_EQ(c.u16(), 0x090A);
  EXPECT_EQ(c.u8().error(), IoError::Truncated);
  EXPECT_EQ(c.skip(1).error(), IoError::Truncated);
  EXPECT_EQ(c.seek(11).error(), IoError::Truncated);
  EXPECT_TRUE(c.seek(10));
  EXPECT_EQ(c.bytes(1).error(), IoError::Truncated);
  EXPECT_EQ(c.pos(), 10u);

  ByteCursor empty;
  EXPECT_TRUE(empty.at_end());
  EXPECT_EQ(empty.u8().error(), IoError::Truncated);
  EXPECT_EQ(empty.peek<std::uint8_t>().error(), IoError::Truncated);
  EXPECT_TRUE(empty.bytes(0));
}

TEST(ByteCursor, ReadsAtAnOffsetDoNotMove) {
  ByteCursor c(kBytes, ByteOrder::Little);
  ASSERT_TRUE(c.skip(3));
  EXPECT_EQ(c.peek<std::uint16_t>(), 0x0504);
  EXPECT_EQ(c.at<std::uint16_t>(0), 0x0201);
  EXPECT_EQ(c.at<std::uint32_t>(6, ByteOrder::Big), 0x0708090Au);
  EXPECT_EQ(c.at<std::uint32_t>(7).error(), IoError::Truncated);
  EXPECT_EQ(c.at<std::uint32_t>(kHuge - 1).error(), IoError::Overflow);
  EXPECT_EQ(c.pos(), 3u);
}

TEST(ByteCursor, RangesAreCheckedForOverflow) {
  struct Case {
    std::uint64_t offset, length;
    std::optional<IoError> error;
  };
  const Case cases[] = {
      {0, 10, std::nullopt}, {10, 0, std::nullopt},          {3, 7, std::nullopt},
      {3, 8, IoError::Truncated}, {11, 0, IoError::Truncated}, {kHuge, 2, IoError::Overflow},
      {2, kHuge, IoError::Overflow}, {kHuge, 0, IoError::Truncated},
  };
  const ByteCursor c(kBytes);
  for (const Case& k : cases) {
    const auto sub = c.sub(k.offset, k.length);
    const auto bytes = c.bytes_at(k.offset, k.length);
    EXPECT_EQ(c.fits(k.offset, k.length), !k.error) << k.offset << "+" << k.length;
    if (k.error) {
      EXPECT_EQ(sub.error(), *k.error) << k.offset << "+" << k.length;
      EXPECT_EQ(bytes.error(), *k.error) << k.offset << "+" << k.length;
    } else {
      ASSERT_TRUE(sub);
      EXPECT_EQ(sub->size(), k.length);
      EXPECT_EQ(bytes->size(), k.length);
    }
  }
}

TEST(ByteCursor, SubRangesKeepTheirOwnBounds) {
  ByteCursor c(kBytes, ByteOrder::Little);
  ASSERT_TRUE(c.skip(2));
  auto here = c.sub_from_here(4);  // bytes 3..6
  ASSERT_TRUE(here);
  EXPECT_EQ(c.pos(), 2u);
  EXPECT_EQ(here->order(), ByteOrder::Little);
  EXPECT_EQ(here->origin(), 2u);
  EXPECT_EQ(here->u16(), 0x0403);
  EXPECT_EQ(here->absolute_pos(), 4u);
  EXPECT_EQ(here->u32().error(), IoError::Truncated);  // bytes 7 and 8 lie outside it
  EXPECT_EQ(here->u16(), 0x0605);

  auto inner = here->sub(1, 2);  // absolute 3..4
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->origin(), 3u);
  EXPECT_EQ(inner->u16be(), 0x0405);

  auto taken = c.take(3);
  ASSERT_TRUE(taken);
  EXPECT_EQ(c.pos(), 5u);
  EXPECT_EQ(taken->rest().size(), 3u);
  EXPECT_EQ(c.take(6).error(), IoError::Truncated);
  EXPECT_EQ(c.pos(), 5u);

  auto tail = c.sub_to_end(7);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), 3u);
  EXPECT_EQ(c.sub_to_end(11).error(), IoError::Truncated);
}

TEST(ByteCursor, MatchesText) {
  const std::vector<std::uint8_t> b = {'N', 'i', 'k', 'o', 'n', 0, 2};
  const ByteCursor c(b);
  using namespace std::string_view_literals;
  EXPECT_TRUE(c.matches(0, "Nikon\0"sv));
  EXPECT_TRUE(c.matches(7, ""));
  EXPECT_FALSE(c.matches(0, "Nikon\0\2X"sv));
  EXPECT_FALSE(c.matches(1, "Nikon"));
  EXPECT_FALSE(c.matches(kHuge, "N"));
  EXPECT_TRUE(starts_with(Bytes{}, ""));
  EXPECT_FALSE(starts_with(Bytes{}, "N"));
}

TEST(Load, FieldsOfCheckedTables) {
  EXPECT_EQ(load_be<std::uint32_t>(kBytes, 6), 0x0708090Au);
  EXPECT_EQ(load_le<std::uint16_t>(kBytes, 0), 0x0201);
  EXPECT_EQ(load<std::int8_t>(kBytes, 9, ByteOrder::Big), 10);
  // Outside the bytes is a broken precondition, not a data error.
  EXPECT_THROW(load_be<std::uint32_t>(kBytes, 7), base::ContractFailure);
  EXPECT_THROW(load_le<std::uint16_t>(kBytes, kHuge), base::ContractFailure);
}

TEST(ByteCursor, NumbersOfAnyWidth) {
  const ByteCursor c(kBytes, ByteOrder::Little);
  EXPECT_EQ(c.uint_at(1, 3), 0x040302u);
  EXPECT_EQ(c.uint_at(1, 3, ByteOrder::Big), 0x020304u);
  EXPECT_EQ(c.uint_at(2, 8, ByteOrder::Big), 0x030405060708090Au);
  EXPECT_EQ(c.uint_at(10, 0), 0u);
  EXPECT_EQ(c.uint_at(8, 3).error(), IoError::Truncated);
  EXPECT_THROW((void)c.uint_at(0, 9), base::ContractFailure);
  EXPECT_EQ(load_uint(kBytes, 0, 2, ByteOrder::Big), 0x0102u);
  EXPECT_EQ(load_uint(kBytes, 9, 1, ByteOrder::Little), 0x0Au);
  EXPECT_THROW(load_uint(kBytes, 9, 2, ByteOrder::Big), base::ContractFailure);
}

TEST(IoError, Messages) {
  EXPECT_EQ(message(IoError::Truncated), "read past the end of the data");
  EXPECT_EQ(message(IoError::Overflow), "offset and length overflow");
}

}  // namespace
}  // namespace osprane::io
