#include "raw/codecs/unpack.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "raw/codecs/testing/raw_tiff.h"

namespace osprane::raw::unpack {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

Samples msb(const Bytes& b, unsigned bits, std::size_t n) {
  Samples out(n);
  unpack_msb(b, bits, out);
  return out;
}
Samples lsb(const Bytes& b, unsigned bits, std::size_t n) {
  Samples out(n);
  unpack_lsb(b, bits, out);
  return out;
}

TEST(Unpack, BitOrders) {
  const Bytes b{0xAB, 0xCD, 0xEF};
  EXPECT_EQ(msb(b, 12, 2), (Samples{0xABC, 0xDEF}));
  EXPECT_EQ(lsb(b, 12, 2), (Samples{0xDAB, 0xEFC}));
  EXPECT_EQ(msb(b, 16, 2), (Samples{0xABCD, 0xEF00}));  // past the end reads 0
  EXPECT_EQ(lsb(b, 16, 2), (Samples{0xCDAB, 0x00EF}));
  EXPECT_EQ(msb(b, 1, 4), (Samples{1, 0, 1, 0}));
  EXPECT_EQ(msb(b, 7, 3), (Samples{0x55, 0x73, 0x3D}));
  EXPECT_EQ(msb({}, 10, 3), (Samples{0, 0, 0}));
  // Every width round-trips through the packer of the tests.
  for (unsigned bits = 1; bits <= 16; ++bits) {
    Samples s(37);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>((i * 2654435761u) & ((1u << bits) - 1));
    EXPECT_EQ(msb(testing::pack_msb(s, bits), bits, s.size()), s) << bits;
  }
}

TEST(Unpack, Words32) {
  const Bytes b{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  Samples le(3), be(3);
  unpack_words32_msb(b, 16, false, le);
  unpack_words32_msb(b, 16, true, be);
  EXPECT_EQ(le, (Samples{0x4433, 0x2211, 0x0000}));  // second group: 55 66 00 00 reversed
  EXPECT_EQ(be, (Samples{0x1122, 0x3344, 0x5566}));
  Samples tail(4);
  unpack_words32_msb(b, 16, false, tail);
  EXPECT_EQ(tail[3], 0x6655);
}

TEST(Unpack, Inflate) {
  const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes z = testing::deflate(data);
  EXPECT_EQ(inflate(z, 8).value(), data);
  EXPECT_EQ(inflate(z, 100).value(), data);  // shorter than the bound
  EXPECT_EQ(inflate(z, 7).error(), RawError::corrupt("deflate: the stream holds more data than the chunk"));
  EXPECT_EQ(inflate_prefix(z, 3, 8).value(), (Bytes{1, 2, 3}));
  EXPECT_EQ(inflate_prefix(z, 3, 7).error(), RawError::corrupt("deflate: the stream holds more data than the chunk"));
  EXPECT_EQ(inflate(Bytes{0x78, 0x9C, 0xFF}, 8).error(), RawError::corrupt("deflate: invalid block type"));
  EXPECT_EQ(inflate(Bytes{0x12, 0x34}, 8).error(), RawError::corrupt("deflate: incorrect header check"));
  Bytes bad_sum = z;
  bad_sum.back() ^= 1;
  EXPECT_EQ(inflate(bad_sum, 8).error(), RawError::corrupt("deflate: incorrect data check"));
  // A stream cut short gives what it holds.
  const Bytes big = testing::deflate(Bytes(100000, 7));
  const auto cut = inflate(Bytes(big.begin(), big.begin() + big.size() / 2), 100000);
  ASSERT_TRUE(cut);
  EXPECT_LT(cut->size(), 100000u);
  EXPECT_EQ(inflate(Bytes{}, 10).value(), Bytes{});
}

TEST(Unpack, FloatPredictor) {
  // Two 16-bit samples 0x1234, 0x5678 as planes 12 56 | 34 78, differenced
  // with stride 1: 12 44 | DE 44.
  Bytes row{0x12, 0x44, 0xDE, 0x44};
  undo_float_predictor(row, 2, 2, 1);
  EXPECT_EQ(row, (Bytes{0x12, 0x34, 0x56, 0x78}));
}

TEST(Unpack, HalfFloats) {
  struct Case {
    std::uint16_t bits;
    float value;
  };
  for (const Case& c : {Case{0x3C00, 1.0f}, Case{0xC000, -2.0f}, Case{0x7BFF, 65504.0f}, Case{0x0001, 5.9604645e-8f},
                        Case{0x03FF, 6.0975552e-5f}, Case{0x0400, 6.1035156e-5f}, Case{0x3555, 0.33325195f}}) {
    EXPECT_EQ(half_to_float(c.bits), c.value) << std::hex << c.bits;
  }
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)) && half_to_float(0x8000) == 0.0f);
  EXPECT_EQ(half_to_float(0xFC00), -INFINITY);
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

TEST(Unpack, DngFloat24) {
  EXPECT_EQ(fp24_to_float(0x3F8000), 1.5f);
  EXPECT_EQ(fp24_to_float(0x3F0000), 1.0f);
  EXPECT_EQ(fp24_to_float(0xBF0000), -1.0f);
  EXPECT_EQ(fp24_to_float(0x7F0000), INFINITY);
  EXPECT_TRUE(std::isnan(fp24_to_float(0x7F0001)));
  EXPECT_EQ(fp24_to_float(0x000001), std::ldexp(1.0f, -78));
  EXPECT_EQ(fp24_to_float(0x010000), std::ldexp(1.0f, -62));
}

}  // namespace
}  // namespace osprane::raw::unpack
