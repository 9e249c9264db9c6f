#include "io/checked_cursor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace osprane::io {
namespace {

struct ShortRead {
  std::string what;
  friend bool operator==(const ShortRead&, const ShortRead&) = default;
};

TEST(CheckedCursor, ReadsInOrderAndFailsWithTheReadersError) {
  const std::vector<std::uint8_t> data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  CheckedCursor<ShortRead> c(ByteCursor(data, ByteOrder::Big), ShortRead{"header"});
  EXPECT_EQ(*c.u16(), 0x0102u);
  EXPECT_EQ(*c.read<std::uint16_t>(ByteOrder::Little), 0x0403u);
  EXPECT_EQ(*c.uint(3), 0x050607u);
  EXPECT_TRUE(c.at_end());
  // Every kind of read past the end gives the reader's error and leaves
  // the position alone.
  c.cursor().seek(5).value();
  EXPECT_EQ(c.u32().error(), ShortRead{"header"});
  EXPECT_EQ(c.uint(3).error(), ShortRead{"header"});
  EXPECT_EQ(c.bytes(3).error(), ShortRead{"header"});
  EXPECT_EQ(c.skip(3).error(), ShortRead{"header"});
  EXPECT_EQ(c.pos(), 5u);
  EXPECT_EQ(c.bytes(2)->size(), 2u);
}

TEST(CheckedCursor, CountsThatCannotFitAreRefusedBeforeAllocating) {
  const std::vector<std::uint8_t> data(100, 0);
  const CheckedCursor<ShortRead> c(ByteCursor(data), ShortRead{"table"});
  EXPECT_TRUE(c.expect(25, 4));
  EXPECT_EQ(c.expect(26, 4).error(), ShortRead{"table"});
  EXPECT_EQ(c.expect(1ull << 62, 8).error(), ShortRead{"table"});
  EXPECT_TRUE(c.expect(1ull << 62, 0));  // entries of no size always fit
}

}  // namespace
}  // namespace osprane::io
