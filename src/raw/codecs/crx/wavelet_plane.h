// The planes of CRX pictures coded with three wavelet levels (C-RAW): ten
// subbands per plane, the low band coded like a lossless plane and each
// detail band with its own coefficient coder, every coefficient multiplied
// by its quantisation step (fixed per band, or adaptive from the tile's QP
// map) before the inverse wavelet rebuilds the plane.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/bytes.h"
#include "raw/codecs/crx/entropy.h"
#include "raw/codecs/crx/inverse_wavelet.h"
#include "raw/error.h"

namespace osprane::raw::vendor::crx {

struct Subband;

inline constexpr unsigned kWaveletLevels = 3;
inline constexpr unsigned kWaveletBands = 3 * kWaveletLevels + 1;

// The step of quantisation parameter q (4 to 51).
constexpr std::uint32_t quant_step(unsigned q) {
  constexpr std::array<std::uint32_t, 6> kScale = {40, 45, 51, 57, 64, 72};
  return (kScale[q % 6] << (q / 6)) / 64;
}

struct BandSize {
  std::size_t width = 0;
  std::size_t height = 0;
  friend bool operator==(const BandSize&, const BandSize&) = default;
};

// The sizes of the ten subbands of a width x height plane in stream order;
// `left` and `right` say whether the tile has a neighbour on that side.
std::array<BandSize, kWaveletBands> band_sizes(std::size_t width, std::size_t height, bool left, bool right);

// The coefficients of one detail band coded in rows of `width`, before
// quantisation.
RawResult<std::vector<std::int32_t>> detail_band(io::Bytes stream, std::size_t width, std::size_t height);

// Multiplies the coefficients of band i (size.width x size.height) by
// their quantisation steps: the band's fixed step, or for adaptive bands
// the step of the tile's QP map at the coefficient's place.
RawResult<void> dequantize(std::vector<std::int32_t>& values, BandSize size, const Subband& band, unsigned i,
                           const std::optional<QpMap>& qp);

// The plane of width x height values from its ten subbands.
RawResult<std::vector<std::int32_t>> wavelet_plane(const std::vector<Subband>& subbands, io::Bytes picture,
                                                   std::size_t width, std::size_t height, bool left, bool right,
                                                   const std::optional<QpMap>& qp);

}  // namespace osprane::raw::vendor::crx
