#include "raw/codecs/rw2_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/parallel.h"
#include "io/bit_reader.h"
#include "io/byte_cursor.h"

namespace osprane::raw::vendor::rw2 {
namespace {

constexpr std::size_t kRotateSplit = 8184;
constexpr std::size_t kWordSlice = 65536;
constexpr std::size_t kDeltaSamples = 14;

struct Multiplier {
  std::int32_t m;
  bool full_replace;
};
constexpr std::array<Multiplier, 4> kMultipliers{{{1, false}, {2, false}, {4, false}, {16, true}}};

// A delta block as a 128-bit little-endian number, read from the top down.
// A read wider than what is left above bit 0 takes the lowest n bits again,
// so it cannot be a plain bit stream.
class Block {
 public:
  explicit Block(io::Bytes block) : low_(io::load_le<std::uint64_t>(block, 0)), high_(io::load_le<std::uint64_t>(block, 8)) {}

  // Bits [at, at + n) of the number, n <= 32.
  std::uint32_t field(unsigned at, unsigned n) const {
    std::uint64_t v = 0;
    if (at >= 64) {
      v = high_ >> (at - 64);
    } else if (at == 0) {
      v = low_;
    } else {
      v = (low_ >> at) | (high_ << (64 - at));
    }
    return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << n) - 1));
  }

  // The next n bits from the top.
  std::uint32_t next(unsigned n) {
    cursor_ = cursor_ >= n ? cursor_ - n : 0;
    return field(cursor_, n);
  }

 private:
  std::uint64_t low_;
  std::uint64_t high_;
  unsigned cursor_ = 128;
};

std::uint16_t to_sample(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535)); }

// Samples of `bits` bits back to back from the block's lowest bit up.
void plain_block(io::Bytes block, unsigned bits, std::span<std::uint16_t> out) {
  io::BitReader<io::LsbBits> reader(block);
  for (std::uint16_t& sample : out) sample = static_cast<std::uint16_t>(reader.get(bits));
}

void delta_block(Block block, std::span<std::uint16_t> out) {
  std::array<std::int32_t, 2> pred{};
  std::array<bool, 2> nonzero{};
  Multiplier mult = kMultipliers[0];
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t q = i & 1;
    if (i % 3 == 2) mult = kMultipliers[block.next(2)];
    const std::int32_t d = static_cast<std::int32_t>(block.next(8));
    std::int32_t value = 0;
    if (nonzero[q]) {
      if (d != 0) {
        if (pred[q] < mult.m * 128 || mult.full_replace) {
          pred[q] = (pred[q] & (mult.m - 1)) + d * mult.m;
        } else {
          pred[q] += (d - 128) * mult.m;
        }
      }
      value = std::max(pred[q], 0);
    } else if (i > 11 || d != 0) {
      const std::int32_t e = static_cast<std::int32_t>(block.next(4));
      pred[q] = d * 16 + e;
      nonzero[q] = d != 0;
      value = pred[q];
    }
    out[i] = to_sample(value);
  }
}

void wide_delta_block(Block block, bool fourteen_bit, std::span<std::uint16_t> out) {
  const unsigned w = fourteen_bit ? 14 : 12;
  const unsigned f = fourteen_bit ? 10 : 8;
  const unsigned t = fourteen_bit ? 9 : 7;
  const std::int32_t offset = fourteen_bit ? 512 : 128;
  const std::size_t groups = fourteen_bit ? 3 : 4;
  std::array<std::int32_t, 2> pred{};
  pred[0] = static_cast<std::int32_t>(block.next(w));
  pred[1] = static_cast<std::int32_t>(block.next(w));
  std::size_t i = 0;
  for (; i < 2 && i < out.size(); ++i) out[i] = to_sample(pred[i]);
  for (std::size_t g = 0; g < groups; ++g) {
    const Multiplier mult = kMultipliers[block.next(2)];
    for (std::size_t j = 0; j < 3; ++j, ++i) {
      const std::int32_t d = static_cast<std::int32_t>(block.next(f));
      std::int32_t& p = pred[i & 1];
      if (d != 0) {
        if (mult.full_replace) {
          p = (p & (mult.m - 1)) + mult.m * d;
        } else if (p >= mult.m * (std::int32_t{1} << t)) {
          p += mult.m * (d - offset);
        } else {
          p = (p & (mult.m - 1)) + mult.m * d;
        }
      }
      if (i < out.size()) out[i] = to_sample(p);
    }
  }
}

}  // namespace

std::size_t samples_per_block(const BlockFormat& format) {
  switch (format.layout) {
    case BlockLayout::Plain:
      return 128 / std::max(1u, format.bits);
    case BlockLayout::Delta:
      return kDeltaSamples;
    case BlockLayout::WideDelta:
      return format.fourteen_bit ? 11 : 14;
  }
  return 0;
}

void decode_blocks(io::Bytes data, const BlockFormat& format, bool rotate, std::span<std::uint16_t> out) {
  const std::size_t per_block = samples_per_block(format);
  const std::size_t per_chunk = per_block * (kChunkBytes / kBlockBytes);
  const std::size_t chunks = std::min((data.size() + kChunkBytes - 1) / kChunkBytes,
                                      (out.size() + per_chunk - 1) / per_chunk);
  base::parallel_ranges(chunks, [&](std::size_t begin, std::size_t end) {
    std::array<std::uint8_t, kChunkBytes> rotated;
    for (std::size_t c = begin; c < end; ++c) {
      io::Bytes chunk = data.subspan(c * kChunkBytes, std::min(kChunkBytes, data.size() - c * kChunkBytes));
      if (rotate && chunk.size() == kChunkBytes) {
        std::memcpy(rotated.data(), chunk.data() + kRotateSplit, kChunkBytes - kRotateSplit);
        std::memcpy(rotated.data() + (kChunkBytes - kRotateSplit), chunk.data(), kRotateSplit);
        chunk = io::Bytes(rotated.data(), kChunkBytes);
      }
      const std::size_t first = c * per_chunk;
      for (std::size_t k = 0; (k + 1) * kBlockBytes <= chunk.size(); ++k) {
        const std::size_t at = first + k * per_block;
        if (at >= out.size()) break;
        const std::span<std::uint16_t> slice = out.subspan(at, std::min(per_block, out.size() - at));
        const io::Bytes block = chunk.subspan(k * kBlockBytes, kBlockBytes);
        switch (format.layout) {
          case BlockLayout::Plain:
            plain_block(block, format.bits, slice);
            break;
          case BlockLayout::Delta:
            delta_block(Block(block), slice);
            break;
          case BlockLayout::WideDelta:
            wide_delta_block(Block(block), format.fourteen_bit, slice);
            break;
        }
      }
    }
  });
}

void decode_words(io::Bytes data, unsigned shift, std::span<std::uint16_t> out) {
  const std::size_t slices = (out.size() + kWordSlice - 1) / kWordSlice;
  base::parallel_ranges(slices, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin * kWordSlice; k < std::min(out.size(), end * kWordSlice); ++k) {
      out[k] = 2 * k + 2 <= data.size()
                   ? static_cast<std::uint16_t>(io::load<std::uint16_t>(data, 2 * k, io::ByteOrder::Little) >> shift)
                   : 0;
    }
  });
}

}  // namespace osprane::raw::vendor::rw2
