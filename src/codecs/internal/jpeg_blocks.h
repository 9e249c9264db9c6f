// The transform stage of the program's own JPEG encoder: quantisation and
// divisor tables, level-shifted sample planes cut into 8 × 8 blocks, and the
// floating-point AAN forward DCT with quantisation. All arithmetic is single
// precision in a fixed order, so the coefficients are bit-exact everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/internal/jpeg_entropy.h"
#include "raster/pixel_list.h"

namespace osprane::codecs::jpeg_par {

// 64 samples of an 8 × 8 block, row after row.
using Block = std::array<float, 64>;
// Quantisation values 1..255 in natural order.
using QuantTable = std::array<std::uint8_t, 64>;
// The reciprocals that undo the DCT's scaling and divide by the quantiser.
using Divisors = std::array<float, 64>;

// The luminance and chrominance tables for a quality (clamped to 1..100),
// scaled from the ITU-T T.81 Annex K tables.
std::array<QuantTable, 2> quant_tables(std::uint8_t quality);
Divisors divisors(const QuantTable& table);

// One component's level-shifted samples, row after row.
struct Plane {
  raster::PixelList<float> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // The block whose top-left sample is (8·bx, 8·by), edge samples replicated
  // past the right and bottom edges.
  Block block(std::uint32_t bx, std::uint32_t by) const;
};

// The MCU grid and its restart bands: whole MCU rows per band, about 64
// bands once there are 64 MCU rows or more, and never more than 65535 MCUs
// in a band (the restart interval is 16 bits).
struct BandLayout {
  std::uint32_t hs = 1, vs = 1;  // luma sampling factors: both 1, or both 2 for 4:2:0
  std::uint32_t mcu_cols = 0, mcu_rows = 0;
  std::uint32_t rows_per_band = 1;
  std::uint32_t bands = 0;
  std::uint32_t restart_interval() const { return mcu_cols * rows_per_band; }
};
BandLayout band_layout(std::uint32_t width, std::uint32_t height, bool subsampled);

Coefficients fdct_quant(const Block& block, const Divisors& divisors);
// The same for the block of 8 rows of 8 samples at `samples`, rows `stride` apart.
Coefficients fdct_quant_at(const float* samples, std::size_t stride, const Divisors& divisors);

}  // namespace osprane::codecs::jpeg_par
