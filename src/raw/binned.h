// Binned development: a small linear camera RGB image made straight from the
// mosaic, each output pixel the colour-by-colour mean of one f x f block of
// sensor pixels, without demosaicing. A block whose brightest sample of a
// colour reaches the clip threshold is marked in a mask (or keeps that
// brightest value) so that clipped highlights stay recognisable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "raster/image.h"
#include "raw/cfa.h"
#include "raw/raw_image.h"

namespace osprane::raw {

namespace binned {

// Factors above this are never offered: a preview needs no coarser blocks,
// and the block table grows with the square of the factor.
inline constexpr std::size_t kMaxFactor = 64;

// The colour of each of the f x f cells of one block (row after row, values
// above 2 taken as blue) and the count of each colour.
struct BlockLayout {
  std::vector<std::uint8_t> colours;
  std::array<std::size_t, 3> counts{};
};

// The block of factor f whose top-left cell sits at pattern row r0, column c0.
BlockLayout block_layout(const Cfa& pattern, std::size_t f, std::size_t r0, std::size_t c0);

}  // namespace binned

// A binned image and its clip mask: one byte per output pixel, bit 0 set
// when red reached the threshold in the block, bit 1 green, bit 2 blue.
struct BinnedImage {
  raster::Image<raster::Rgb> image;
  std::vector<std::uint8_t> mask;
};

// Whether factor f works for this image: a pattern, one sample per pixel,
// square pixels, an even factor for Bayer data, and every block holding all
// three colours whatever its phase.
bool can_bin(const RawImage& image, std::size_t f);

// The binned image of the default crop (the whole active area when the crop
// is smaller than one block); nothing when the image cannot be binned or
// needs full development (opcode list 3). A colour reaching `t` takes the
// block's maximum when keep_clipped is set, else the mean.
RawResult<std::optional<BinnedImage>> bin(const RawImage& image, std::size_t f, bool keep_clipped, float t);

// bin with keep_clipped set, the mask dropped.
RawResult<std::optional<raster::Image<raster::Rgb>>> develop_binned(const RawImage& image, std::size_t f, float t);

// bin with keep_clipped clear.
RawResult<std::optional<BinnedImage>> develop_binned_masked(const RawImage& image, std::size_t f, float t);

}  // namespace osprane::raw
