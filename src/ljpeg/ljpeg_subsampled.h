// Lossless JPEG frames with subsampled chroma: three components, a luma
// component at twice the horizontal (and optionally vertical) rate of two
// chroma components, decoded into three planes (Canon sRAW slices, the
// YCbCr tiles of some Sony files).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ljpeg/error.h"
#include "ljpeg/ljpeg.h"
#include "raster/pixel_list.h"

namespace osprane::ljpeg {

// Planes Y, Cb, Cr. Y holds width × height samples; Cb and Cr hold
// (width / 2) × (height / v_factor), rows of width / 2 samples.
struct FrameSubsampled {
  std::array<U16Samples, 3> planes;
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned v_factor = 1;
};

struct SubsampledInfo {
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned v_factor = 1;
  friend bool operator==(const SubsampledInfo&, const SubsampledInfo&) = default;
};

// The vertical factor (1 for Y sampled 2×1, 2 for 2×2) of a frame in one
// of the two accepted layouts, with selection value 1, no restarts and a
// size made of whole MCUs.
LjpegResult<unsigned> check_subsampled(const Header& header);

LjpegResult<SubsampledInfo> frame_info_subsampled(std::span<const std::uint8_t> stream);

// `max_samples` bounds the samples of all three planes. With `chained`
// each sample is predicted from the one decoded before it in the same
// component and each MCU row's first from the previous row's first (Canon);
// without, from its left neighbour in its plane, or from above in the first
// column.
LjpegResult<FrameSubsampled> decode_subsampled(std::span<const std::uint8_t> stream,
                                                           std::size_t max_samples, bool chained);

}  // namespace osprane::ljpeg
