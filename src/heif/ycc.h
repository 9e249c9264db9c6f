// YCbCr planes to interleaved 16-bit RGB(A), by the item's matrix
// coefficients and range, and the alpha plane into the fourth channel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/sample_vector.h"
#include "heif/picture.h"

namespace osprane::heif::ycc {

// width × height × (3 or 4) samples, R, G, B (and A = 65535); nothing when
// the planes do not cover the picture or the bit depth is outside 8..16.
std::optional<base::SampleVector<std::uint16_t>> to_rgb16(const PlaneSource& source, std::uint16_t matrix, bool full_range,
                                                   bool alpha, bool odd_crop);

// Chroma of plane 0 (Cb) or 1 (Cr) upsampled to luma row y: repeated
// samples, or interpolated (odd_crop with horizontal subsampling).
// `scratch_a` and `scratch_b` hold chroma-width samples each.
std::optional<std::span<const std::uint16_t>> chroma_at(const PlaneSource& source, unsigned plane, std::uint32_t y,
                                                        std::span<std::uint16_t> out, bool odd_crop,
                                                        std::span<std::uint16_t> scratch_a,
                                                        std::span<std::uint16_t> scratch_b);

// The alpha picture's luma into channel 4 of the RGBA samples (row width
// `width`), read as full range; false when a row cannot be produced.
bool put_alpha(const PlaneSource& alpha, std::span<std::uint16_t> rgba, std::uint32_t width);

}  // namespace osprane::heif::ycc
