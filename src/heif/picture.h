// Decoded HEVC pictures, and a grid of them read as one picture.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "heif/container.h"
#include "heif/error.h"
#include "io/bytes.h"

namespace osprane::heif {

// One decoded picture: a luma and two chroma planes of 16-bit samples.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;
  std::uint8_t chroma_format = 1;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  std::array<std::vector<std::uint16_t>, 3> planes;
  std::array<std::size_t, 3> strides{};  // samples per row
  std::array<std::uint32_t, 3> plane_heights{};
};

// Chroma subsampling shifts of a chroma format code.
inline unsigned shift_x(std::uint8_t chroma_format) { return chroma_format == 1 || chroma_format == 2 ? 1 : 0; }
inline unsigned shift_y(std::uint8_t chroma_format) { return chroma_format == 1 ? 1 : 0; }
inline std::uint32_t chroma_extent(std::uint32_t size, unsigned shift) { return (size + (1u << shift) - 1) >> shift; }

// Decodes one intra picture from the parameter sets and the picture's NAL
// units. A picture whose SPS states more than `max_pixels` samples is
// refused before the decoder allocates anything.
ContainerResult<Picture> decode_picture(std::span<const io::Bytes> parameter_sets,
                                        std::span<const io::Bytes> nal_units, std::uint64_t max_pixels);

// The planes the colour conversion reads: one picture, or the tiles of a
// grid assembled into its output size.
class PlaneSource {
 public:
  struct Mosaic {
    const std::vector<Picture>* tiles = nullptr;
    std::uint32_t columns = 0;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
  };

  // The single picture of a plain item.
  explicit PlaneSource(const Picture& picture);
  // The tiles of a grid, checked: their count, equal sizes and formats,
  // tile origins on chroma sample boundaries, coverage of the output size.
  static ContainerResult<PlaneSource> mosaic(const Grid& grid, const std::vector<Picture>& tiles);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint8_t bit_depth() const { return bit_depth_; }
  std::uint8_t chroma_format() const { return chroma_format_; }
  std::uint32_t chroma_width() const { return chroma_format_ == 0 ? 0 : chroma_extent(width_, shift_x(chroma_format_)); }
  std::uint32_t chroma_height() const {
    return chroma_format_ == 0 ? 0 : chroma_extent(height_, shift_y(chroma_format_));
  }

  // Copies luma row y (width samples) into out; false when it cannot be produced.
  bool luma_row(std::uint32_t y, std::span<std::uint16_t> out) const { return row(0, y, out); }
  // Copies chroma row y of plane 0 (Cb) or 1 (Cr) (chroma width samples).
  bool chroma_row(unsigned plane, std::uint32_t y, std::span<std::uint16_t> out) const { return row(plane + 1, y, out); }

 private:
  PlaneSource() = default;
  bool row(unsigned plane, std::uint32_t y, std::span<std::uint16_t> out) const;

  std::variant<const Picture*, Mosaic> source_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint8_t bit_depth_ = 8;
  std::uint8_t chroma_format_ = 1;
};

}  // namespace osprane::heif
