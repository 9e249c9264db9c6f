// The integer inverse wavelet of CRX wavelet planes: per level an inverse
// lifting of the reversible 5/3 filter (ITU T.800) along every row, then
// along every column. Where a tile meets a neighbouring tile, a line's
// high-pass part carries an extra coefficient at that end (the lead at the
// start, the trail at the end; the trail also adds one low-pass
// coefficient to a line of even length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raw/error.h"

namespace osprane::raw::vendor::crx_wavelet {

// One subband, row after row.
struct Band {
  std::vector<std::int32_t> values;
  std::size_t width = 0;
  std::size_t height = 0;
  friend bool operator==(const Band&, const Band&) = default;
};

// Which sides of the image have neighbours.
struct Edges {
  bool left = false;
  bool right = false;
  bool top = false;
  bool bottom = false;
};

// Reconstructed images hold at most this many values.
inline constexpr std::uint64_t kMaxImageValues = std::uint64_t{1} << 30;

// The sizes of the low-pass and high-pass parts of a line of n values.
constexpr std::size_t low_length(std::size_t n, bool trail) { return n / 2 + ((trail || n % 2 != 0) ? 1 : 0); }
constexpr std::size_t high_length(std::size_t n, bool lead, bool trail) {
  return n / 2 + (lead ? 1 : 0) + (trail ? 1 : 0);
}

// RawError::Corrupt "invalid CRX wavelet subband geometry".
RawError corrupt();

// n zeros, or the limit "CRX wavelet allocation".
RawResult<std::vector<std::int32_t>> zeroed(std::size_t n);

// One line of out.size() values from its low-pass and high-pass parts.
RawResult<void> inverse_line(std::span<const std::int32_t> low, std::span<const std::int32_t> high,
                             std::span<std::int32_t> out, bool lead, bool trail);

// The image of width x height values from the bands of `levels` levels:
// the coarsest low band, then per level from the coarsest three detail
// bands (high along rows, high along columns, high along both).
RawResult<std::vector<std::int32_t>> reconstruct(const std::vector<Band>& bands, std::size_t width,
                                                 std::size_t height, unsigned levels, Edges edges);

}  // namespace osprane::raw::vendor::crx_wavelet
