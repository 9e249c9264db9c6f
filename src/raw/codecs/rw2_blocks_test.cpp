#include "raw/codecs/rw2_blocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/parallel.h"

namespace osprane::raw::vendor::rw2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A block written field by field from the top of its 128-bit number down.
class BlockWriter {
 public:
  BlockWriter& put(unsigned n, std::uint32_t v) {
    cursor_ -= n;
    for (unsigned b = 0; b < n; ++b) {
      if ((v >> b) & 1) bytes_[(cursor_ + b) / 8] |= static_cast<std::uint8_t>(1u << ((cursor_ + b) % 8));
    }
    return *this;
  }
  // A field at bit `at` from the bottom.
  BlockWriter& at(unsigned at, unsigned n, std::uint32_t v) {
    for (unsigned b = 0; b < n; ++b) {
      if ((v >> b) & 1) bytes_[(at + b) / 8] |= static_cast<std::uint8_t>(1u << ((at + b) % 8));
    }
    return *this;
  }
  Bytes bytes() const { return Bytes(bytes_, bytes_ + 16); }

 private:
  std::uint8_t bytes_[16] = {};
  unsigned cursor_ = 128;
};

std::vector<std::uint16_t> run(const Bytes& data, const BlockFormat& format, std::size_t count, bool rotate = false) {
  std::vector<std::uint16_t> out(count, 0);
  decode_blocks(data, format, rotate, out);
  return out;
}

// Plain blocks of `values`, `bits` each from the bottom.
Bytes plain_stream(const std::vector<std::uint16_t>& values, unsigned bits) {
  const std::size_t per = 128 / bits;
  Bytes out;
  for (std::size_t i = 0; i < values.size(); i += per) {
    BlockWriter w;
    for (std::size_t k = 0; k < per && i + k < values.size(); ++k) w.at(static_cast<unsigned>(k * bits), bits, values[i + k]);
    const Bytes b = w.bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::vector<std::uint16_t> ramp(std::size_t n, unsigned bits) {
  std::vector<std::uint16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>((i * 2654435761u >> 7) & ((1u << bits) - 1));
  return v;
}

TEST(Rw2Blocks, PlainPackedAndTheLastPartialBlock) {
  for (const unsigned bits : {12u, 14u}) {
    const auto values = ramp(9 * 7 + 4, bits);  // not a whole number of blocks
    const auto out = run(plain_stream(values, bits), {BlockLayout::Plain, false, bits}, values.size());
    EXPECT_EQ(out, values) << bits;
  }
  EXPECT_EQ(samples_per_block({BlockLayout::Plain, false, 12}), 10u);
  EXPECT_EQ(samples_per_block({BlockLayout::Plain, false, 14}), 9u);
}

TEST(Rw2Blocks, RotatedChunksAndAShortLastChunk) {
  const BlockFormat format{BlockLayout::Plain, false, 12};
  const std::size_t per_chunk = 10 * 1024;
  const auto values = ramp(per_chunk + 60, 12);  // one whole chunk and 6 blocks (96 bytes) more
  Bytes logical = plain_stream(values, 12);
  logical.resize(kChunkBytes + 100, 0);
  Bytes stored;
  stored.insert(stored.end(), logical.begin() + (kChunkBytes - 8184), logical.begin() + kChunkBytes);
  stored.insert(stored.end(), logical.begin(), logical.begin() + (kChunkBytes - 8184));
  stored.insert(stored.end(), logical.begin() + kChunkBytes, logical.end());
  EXPECT_EQ(run(stored, format, values.size(), true), values);
  EXPECT_NE(run(stored, format, values.size(), false), values);
  {
    base::PoolThreadLimit one(1);
    EXPECT_EQ(run(stored, format, values.size(), true), values);
  }
  // Samples beyond the data stay untouched.
  auto more = run(stored, format, values.size() + 20, true);
  EXPECT_EQ(more.back(), 0);
}

TEST(Rw2Blocks, DeltaBlocks) {
  const BlockFormat format{BlockLayout::Delta, false, 0};
  {
    // Samples 0 and 1 start their predictors (d, e); 2 reads the code first.
    BlockWriter w;
    w.put(8, 5).put(4, 3);    // i0: 5*16+3 = 83
    w.put(8, 0);              // i1: d 0, nothing more: 0
    w.put(2, 0).put(8, 130);  // i2 (q0, m 1): 83 < 128: (83 & 0) + 130 = 130
    w.put(8, 7).put(4, 1);    // i3 (q1): 7*16+1 = 113
    w.put(8, 129);            // i4 (q0): 130 >= 128: 130 + 1 = 131
    w.put(2, 3).put(8, 2);    // i5 (q1, m 16 replace): (113 & 15) + 32 = 33
    w.put(8, 0);              // i6: stays 131
    w.put(8, 0);              // i7: stays 33
    w.put(2, 1).put(8, 0);    // i8 (m 2): 131
    w.put(8, 0);              // i9: 33
    w.put(8, 0);              // i10: 131
    w.put(2, 0).put(8, 0);    // i11: 33
    w.put(8, 0);              // i12: 131
    w.put(8, 0);              // i13: 33
    const auto out = run(w.bytes(), format, 14);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{83, 0, 130, 113, 131, 33, 131, 33, 131, 33, 131, 33, 131, 33}));
  }
  {
    // A predictor never set by i = 12 still reads 4 bits there.
    BlockWriter w;
    for (int i = 0; i < 12; ++i) {
      if (i % 3 == 2) w.put(2, 0);
      w.put(8, 0);
    }
    w.put(8, 0).put(4, 9);   // i12: d 0 and e 9
    w.put(8, 1).put(4, 2);   // i13: 18
    const auto out = run(w.bytes(), format, 14);
    EXPECT_EQ(out[12], 9);
    EXPECT_EQ(out[13], 18);
    EXPECT_EQ(out[11], 0);
  }
}

TEST(Rw2Blocks, WideDeltaBlocks) {
  {  // 12 bits: m 1, pred 200, d 10 gives 82; pred 100, d 10 gives 10
    BlockWriter w;
    w.put(12, 200).put(12, 100);
    w.put(2, 0).put(8, 10).put(8, 10).put(8, 0);
    w.put(2, 3).put(8, 1).put(8, 0).put(8, 0);
    for (int g = 0; g < 2; ++g) w.put(2, 0).put(8, 0).put(8, 0).put(8, 0);
    const auto out = run(w.bytes(), {BlockLayout::WideDelta, false, 0}, 14);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[1], 100);
    EXPECT_EQ(out[2], 82);
    EXPECT_EQ(out[3], 10);
    EXPECT_EQ(out[4], 82);
    // Code 3: m 16, full replace: (10 & 15) + 16 for sample 5 (q 1)
    EXPECT_EQ(out[5], 26);
    EXPECT_EQ(out[13], 26);
  }
  {  // 14 bits: 11 samples, offset 512
    BlockWriter w;
    w.put(14, 9000).put(14, 300);
    w.put(2, 1).put(10, 600).put(10, 20).put(10, 0);
    w.put(2, 0).put(10, 0).put(10, 0).put(10, 0);
    w.put(2, 0).put(10, 0).put(10, 0).put(10, 0);
    const auto out = run(w.bytes(), {BlockLayout::WideDelta, true, 0}, 11);
    EXPECT_EQ(out[0], 9000);
    EXPECT_EQ(out[2], 9000 + 2 * (600 - 512));
    EXPECT_EQ(out[3], 40);  // 300 < 2 * 512: (300 & 1) + 2 * 20
    EXPECT_EQ(out[10], 9176);
  }
}

TEST(Rw2Blocks, Words) {
  const Bytes data{0xFF, 0xFF, 0x34, 0x12, 0x77};
  std::vector<std::uint16_t> out(4, 9);
  decode_words(data, 4, out);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{4095, 0x123, 0, 0}));
}

TEST(Rw2Blocks, AnyBytesAnyLayout) {
  Bytes data(3 * kChunkBytes + 77);
  std::uint32_t seed = 5;
  for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  for (const BlockFormat f : {BlockFormat{BlockLayout::Plain, false, 14}, BlockFormat{BlockLayout::Delta, false, 0},
                              BlockFormat{BlockLayout::WideDelta, true, 0}, BlockFormat{BlockLayout::WideDelta, false, 0}}) {
    const auto many = run(data, f, 40000, true);
    base::PoolThreadLimit one(1);
    EXPECT_EQ(run(data, f, 40000, true), many);
  }
}

}  // namespace
}  // namespace osprane::raw::vendor::rw2
