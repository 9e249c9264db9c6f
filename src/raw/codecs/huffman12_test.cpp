#include "raw/codecs/huffman12.h"

#include <vector>

#include <gtest/gtest.h>

namespace osprane::raw::vendor::pef {
namespace {

TEST(Huffman, CodesFillTheirSlotRanges) {
  // 0 -> "0", 1 -> "10", 2 -> "110" (left-aligned in 12 bits).
  const std::vector<HuffmanCode> codes = {{0x000, 1}, {0x800, 2}, {0xC00, 3}};
  const auto table = Huffman::build(codes);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->lookup(0x000), (Huffman::Entry{0, 1}));
  EXPECT_EQ(table->lookup(0x7FF), (Huffman::Entry{0, 1}));
  EXPECT_EQ(table->lookup(0x800), (Huffman::Entry{1, 2}));
  EXPECT_EQ(table->lookup(0xBFF), (Huffman::Entry{1, 2}));
  EXPECT_EQ(table->lookup(0xC00), (Huffman::Entry{2, 3}));
  EXPECT_EQ(table->lookup(0xDFF), (Huffman::Entry{2, 3}));
  EXPECT_EQ(table->lookup(0xE00), (Huffman::Entry{0, 0}));  // no code
  // Bits below the code's length are ignored.
  const std::vector<HuffmanCode> ragged = {{0x9AB, 1}};
  EXPECT_EQ(Huffman::build(ragged)->lookup(0x801), (Huffman::Entry{0, 1}));
}

TEST(Huffman, OverlapsKeepTheFirstAndEmptyEntriesKeepTheirPosition) {
  const std::vector<HuffmanCode> codes = {{0x800, 1}, {0x000, 0}, {0xC00, 2}, {0x000, 2}};
  const auto table = Huffman::build(codes);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->lookup(0xC00), (Huffman::Entry{0, 1}));  // listed first wins
  EXPECT_EQ(table->lookup(0x000), (Huffman::Entry{3, 2}));  // position 3, not rank 2
  EXPECT_EQ(table->lookup(0x400), (Huffman::Entry{0, 0}));
}

TEST(Huffman, Refusals) {
  std::vector<HuffmanCode> codes(17, HuffmanCode{0xFFF, 12});
  EXPECT_TRUE(Huffman::build(codes));  // positions 0 to 16
  codes.push_back({0x000, 3});
  auto table = Huffman::build(codes);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), RawError::unsupported("PEF Huffman code of length 3"));
  codes.back().length = 0;  // an empty entry past 16 is only skipped
  EXPECT_TRUE(Huffman::build(codes));
  const std::vector<HuffmanCode> too_long = {{0x000, 13}};
  EXPECT_EQ(Huffman::build(too_long).error(), RawError::unsupported("PEF Huffman code of length 13"));
  const std::vector<HuffmanCode> too_wide = {{0x1000, 4}};
  EXPECT_EQ(Huffman::build(too_wide).error().kind(), RawError::Kind::Corrupt);
}

}  // namespace
}  // namespace osprane::raw::vendor::pef
