// The strip or tile layout of one image directory and its chunk list.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "tiff/tiff.h"

namespace osprane::tiff::image {

struct StripLayout {
  std::uint32_t rows_per_strip = 1;  // 1 ... height
  friend bool operator==(const StripLayout&, const StripLayout&) = default;
};
struct TileLayout {
  std::uint32_t tile_width = 1;
  std::uint32_t tile_length = 1;
  friend bool operator==(const TileLayout&, const TileLayout&) = default;
};

// One strip or tile: its bytes in the file and its rectangle in the image.
struct Chunk {
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t plane = 0;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples_per_pixel = 1;
  std::vector<std::uint16_t> bits_per_sample;
  std::uint16_t compression = 1;
  std::uint16_t photometric = 1;
  std::uint16_t planar_config = 1;
  std::uint16_t predictor = 1;
  std::uint16_t sample_format = 1;
  std::uint32_t subfile_type = 0;
  std::variant<StripLayout, TileLayout> layout;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> byte_counts;  // may be empty or shorter than offsets

  bool tiled() const { return std::holds_alternative<TileLayout>(layout); }

  static Result<ImageInfo> from_ifd(const Ifd& ifd);

  // The strips or tiles, in file order; `file_length` bounds the estimate of
  // a chunk whose byte count is missing or zero. Never fails.
  std::vector<Chunk> chunks(std::uint64_t file_length) const;
};

// The chunk's bytes, cut at the end of the file; nothing when it starts at or
// past the end.
std::optional<Bytes> chunk_bytes(Bytes file, const Chunk& chunk);

}  // namespace osprane::tiff::image
