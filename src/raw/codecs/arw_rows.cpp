#include "raw/codecs/arw_rows.h"

#include <algorithm>

#include "io/bit_reader.h"

namespace osprane::raw::vendor::arw {
namespace {

constexpr std::size_t kGroupPixels = 32;
constexpr std::size_t kBlockBytes = 16;
constexpr std::uint16_t kCurveTop = 16383;
constexpr std::uint32_t kMaxCode = 2047;
constexpr std::size_t kOrderSampleBytes = 131072;

// The 16 pixels of one block, by position: the block is read as one
// little-endian number, its fields from the lowest bit up.
std::array<std::uint16_t, 16> decode_block(const std::uint8_t* p) {
  io::BitReader<io::LsbBits> bits(io::Bytes(p, kBlockBytes));
  const std::uint32_t max = bits.get(11);
  const std::uint32_t min = bits.get(11);
  const std::uint32_t imax = bits.get(4);
  const std::uint32_t imin = bits.get(4);
  const std::uint32_t spread = min > max ? 0 : max - min;
  unsigned shift = 4;
  for (unsigned s = 0; s < 4; ++s) {
    if (spread < (128u << s)) {
      shift = s;
      break;
    }
  }
  // Fourteen 7-bit steps above the minimum fill the block's other 98 bits.
  std::array<std::uint16_t, 16> px{};
  for (std::uint32_t i = 0; i < 16; ++i) {
    if (i == imax) {
      px[i] = static_cast<std::uint16_t>(max);
    } else if (i == imin) {
      px[i] = static_cast<std::uint16_t>(min);
    } else {
      px[i] = static_cast<std::uint16_t>(std::min(min + (bits.get(7) << shift), kMaxCode));
    }
  }
  return px;
}

}  // namespace

CurveLookup code_curve(std::span<const std::uint64_t> knots) {
  std::array<std::uint32_t, 5> k{};
  for (std::size_t i = 0; i < 4; ++i) {
    k[i] = i < knots.size() ? static_cast<std::uint32_t>(std::min<std::uint64_t>(knots[i] / 4, 4095)) : 4095;
    if (i > 0) k[i] = std::max(k[i - 1], k[i]);
  }
  k[4] = 4095;
  std::array<std::uint32_t, 4096> table{};
  std::size_t j = 0;
  for (std::uint32_t x = 1; x < 4096; ++x) {
    while (j < 4 && k[j] < x) ++j;
    table[x] = table[x - 1] + (1u << j);
  }
  CurveLookup lookup{};
  for (std::size_t i = 0; i < lookup.size(); ++i) {
    lookup[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(table[2 * i], kCurveTop));
  }
  return lookup;
}

void decode_curve_row(std::size_t row, std::span<std::uint16_t> out, io::Bytes strip, std::size_t width,
                      const CurveLookup& lookup) {
  if (width == 0 || out.size() < width || row > strip.size() / width || (row + 1) * width > strip.size()) return;
  const std::uint8_t* base = strip.data() + row * width;
  for (std::size_t g = 0; g + kGroupPixels <= width; g += kGroupPixels) {
    const auto even = decode_block(base + g);
    const auto odd = decode_block(base + g + kBlockBytes);
    for (std::size_t p = 0; p < 16; ++p) {
      out[g + 2 * p] = even[p];
      out[g + 2 * p + 1] = odd[p];
    }
  }
  for (std::size_t x = 0; x < width; ++x) out[x] = lookup[out[x] & kMaxCode];
}

void unpack12_row(std::size_t row, std::span<std::uint16_t> out, io::Bytes strip, std::size_t stride) {
  const std::size_t width = out.size();
  if (width < 2 || stride < 3 || row > strip.size() / stride || (row + 1) * stride > strip.size()) return;
  const std::uint8_t* p = strip.data() + row * stride;
  const std::size_t pairs = std::min(width / 2, stride / 3);
  for (std::size_t i = 0; i < pairs; ++i, p += 3) {
    out[2 * i] = static_cast<std::uint16_t>(p[0] | ((p[1] & 0x0F) << 8));
    out[2 * i + 1] = static_cast<std::uint16_t>((p[1] >> 4) | (p[2] << 4));
  }
}

io::ByteOrder word16_order(io::Bytes strip, std::uint32_t bits, io::ByteOrder declared) {
  if (strip.size() < 2) return declared;
  const std::uint32_t limit = bits <= 14 ? 1u << 14 : bits == 15 ? 1u << 15 : 1u << 16;
  const io::ByteOrder other = declared == io::ByteOrder::Big ? io::ByteOrder::Little : io::ByteOrder::Big;
  const std::size_t words = strip.size() / 2;
  const std::size_t step = std::max<std::size_t>(1, strip.size() / kOrderSampleBytes);
  std::uint64_t n = 0, d = 0, o = 0;
  for (std::size_t w = 0; w < words; w += step) {
    ++n;
    if (io::load<std::uint16_t>(strip, 2 * w, declared) >= limit) ++d;
    if (io::load<std::uint16_t>(strip, 2 * w, other) >= limit) ++o;
  }
  return n > 0 && o == 0 && 100 * d > n ? other : declared;
}

}  // namespace osprane::raw::vendor::arw
