// TIFF-style raw sample reading: an image directory's strips or tiles
// ("chunks") decoded in parallel (uncompressed integers in four packings,
// 16/24/32-bit floats, deflate with the TIFF predictors, lossless and lossy
// JPEG, JPEG XL) and placed into one flat sample list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raw/error.h"
#include "raw/raw_data.h"
#include "tiff/image.h"

namespace osprane::raw::tiffraw {

// How integer samples whose width is neither 8 nor 16 bits lie in a row.
// 8-bit samples are always bytes and 16-bit samples words in the file's
// byte order.
enum class Packing : std::uint8_t {
  Msb,         // back to back, most significant bit first, rows byte-aligned
  Lsb,         // back to back, least significant bit first, rows byte-aligned
  Word16,      // one sample per 16-bit word in the file's order, unmasked
  Words32Msb,  // most significant bit first inside 32-bit words in the file's order
};

// The size of one chunk: its declared width is the stride of its rows; only
// its part inside the image is decoded.
struct ChunkShape {
  std::uint32_t width = 0;   // declared
  std::uint32_t height = 0;  // declared
  std::uint32_t clipped_width = 0;
  std::uint32_t clipped_height = 0;
};

// Decoded 8-bit pixels of a lossy JPEG: rows of width × components bytes.
struct LossyTile {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned components = 0;  // 1 or 3
};

// An image holds at most 2^30 samples, and so does a chunk.
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 30;

// The number of samples of the image, after checking its size, sample
// width, chunk table and that its chunks hold at least a byte per 2048
// samples. Reads no sample data.
RawResult<std::uint64_t> check_image(std::span<const std::uint8_t> file, const tiff::image::ImageInfo& info);

// Every chunk decoded and placed: width × height × samples-per-pixel 16-bit
// samples, or floats for sample format 3; what no chunk provides stays 0.
// `big_endian` is the file's byte order; `packing` applies to uncompressed
// and deflated integer data only.
RawResult<RawData> read_image(std::span<const std::uint8_t> file, const tiff::image::ImageInfo& info,
                              bool big_endian, Packing packing);

// `read_image`, or with `header_only` the layout check and a header check of
// the first chunk (lossless JPEG, JPEG XL), answering an empty list of the
// right sample type.
RawResult<RawData> read_image_in(bool header_only, std::span<const std::uint8_t> file,
                                 const tiff::image::ImageInfo& info, bool big_endian, Packing packing);

// Uncompressed (or inflated) chunk bytes as samples: the clipped part of the
// chunk, rows of clipped_width × channels samples.
RawResult<ChunkPx> unpack_chunk(std::span<const std::uint8_t> bytes, bool big_endian, Packing packing,
                                const ChunkShape& shape, unsigned channels, unsigned bits, bool floating,
                                unsigned predictor);

// A lossy JPEG decoded to one grey component (channels 1) or RGB; images up
// to 65536 × 65536 pixels.
RawResult<LossyTile> lossy_jpeg(std::span<const std::uint8_t> bytes, unsigned channels);
// The same, refusing as corrupt a JPEG whose header declares more than
// max_width × max_height pixels, before anything is allocated for it.
RawResult<LossyTile> lossy_jpeg_within(std::span<const std::uint8_t> bytes, unsigned channels,
                                       std::uint32_t max_width, std::uint32_t max_height);

}  // namespace osprane::raw::tiffraw
