// Sony raw images stored as lossless-JPEG tiles: quad tiles (a frame of
// half the tile's size with four components, each sample a 2x2 cell of
// the mosaic) and YCbCr tiles (full-resolution luma, half-width chroma)
// turned into red, green and blue.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "io/bytes.h"
#include "ljpeg/ljpeg.h"
#include "ljpeg/ljpeg_subsampled.h"
#include "raw/error.h"
#include "raw/raw_data.h"
#include "tiff/image.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::arw {

// YCbCr coefficients and reference levels in force.
struct YcbcrParameters {
  std::array<double, 3> coefficients{0.299, 0.587, 0.114};          // Kr, Kg, Kb
  std::array<double, 6> reference{0, 16383, 16384, 16384, 16384, 16384};  // Y, Cb, Cr black and white
};

// True when the layout is tiled with one sample per pixel and its first
// tile is a four-component frame of half the tile's width and height.
bool is_quad_tiled(io::Bytes file, const tiff::Ifd& raw, const tiff::image::ImageInfo& info);

// One tile's frame, or why it did not decode.
RawResult<ljpeg::Frame> decode_quad_tile(io::Bytes file, const tiff::image::Chunk& chunk);
RawResult<ljpeg::FrameSubsampled> decode_ycbcr_tile(io::Bytes file, const tiff::image::Chunk& chunk);

// The W x H mosaic of quad tiles; a tile that does not decode leaves its
// area zero as long as one tile decodes.
RawResult<U16Samples> read_quad_tiles(io::Bytes file, const tiff::Ifd& raw, const tiff::image::ImageInfo& info);

// The coefficients and reference levels of the raw directory, checked.
RawResult<YcbcrParameters> ycbcr_parameters(const tiff::Ifd& tags);

// One pixel of YCbCr to red, green and blue (rounded, clamped).
std::array<std::uint16_t, 3> ycbcr_to_rgb(double y, double cb, double cr, const YcbcrParameters& p);

// The W x H x 3 red, green, blue samples of YCbCr tiles (none with
// `header_only`); any tile that does not decode fails the whole image.
RawResult<U16Samples> read_ycbcr_tiles(io::Bytes file, const tiff::Ifd& raw, const tiff::image::ImageInfo& info,
                                       const tiff::Ifd& tags, bool header_only);

}  // namespace osprane::raw::vendor::arw
