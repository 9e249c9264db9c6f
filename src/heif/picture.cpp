#include "heif/picture.h"

#include <algorithm>
#include <cstring>
#include "base/format.h"
#include <limits>
#include <memory>

#include <libde265/de265.h>

#include "heif/vui.h"

namespace osprane::heif {
namespace {

constexpr std::uint8_t kVps = 32, kSps = 33, kPps = 34;
// Calls of the decoder allowed per NAL unit pushed before giving up.
constexpr std::size_t kDecodeCallsPerUnit = 64;

std::uint8_t nal_type(io::Bytes unit) { return unit.empty() ? 0xFF : static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F); }

struct DecoderFree {
  void operator()(de265_decoder_context* context) const { de265_free_decoder(context); }
};
using DecoderPtr = std::unique_ptr<de265_decoder_context, DecoderFree>;

ContainerError decoder_error(de265_error error) {
  return ContainerError::malformed(base::format("HEVC: {}", de265_get_error_text(error)));
}

ContainerResult<void> push(de265_decoder_context* context, io::Bytes unit) {
  const de265_error error = de265_push_NAL(context, unit.data(), static_cast<int>(unit.size()), 0, nullptr);
  if (!de265_isOK(error)) return std::unexpected(decoder_error(error));
  return {};
}

}  // namespace

ContainerResult<Picture> decode_picture(std::span<const io::Bytes> parameter_sets,
                                        std::span<const io::Bytes> nal_units, std::uint64_t max_pixels) {
  const auto has = [&](std::uint8_t type) {
    return std::any_of(parameter_sets.begin(), parameter_sets.end(), [&](io::Bytes u) { return nal_type(u) == type; });
  };
  if (!has(kVps)) return std::unexpected(ContainerError::missing_parameter_set("video parameter set"));
  if (!has(kSps)) return std::unexpected(ContainerError::missing_parameter_set("sequence parameter set"));
  if (!has(kPps)) return std::unexpected(ContainerError::missing_parameter_set("picture parameter set"));
  // The decoder allocates its picture from the SPS size, so that size is
  // bounded before the decoder sees it.
  const auto size = vui::picture_size(parameter_sets);
  if (!size) return std::unexpected(ContainerError::malformed("the sequence parameter set does not parse"));
  if (size->width == 0 || size->height == 0) return std::unexpected(ContainerError::malformed("image has a zero dimension"));
  const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
  if (pixels > max_pixels) return std::unexpected(ContainerError::pixel_limit(pixels, max_pixels));

  DecoderPtr context(de265_new_decoder());
  if (!context) return std::unexpected(ContainerError::malformed("HEVC: the decoder could not be created"));
  for (const io::Bytes unit : parameter_sets) {
    if (unit.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
      return std::unexpected(ContainerError::malformed("NAL unit too long"));
    if (auto pushed = push(context.get(), unit); !pushed) return std::unexpected(pushed.error());
  }
  for (const io::Bytes unit : nal_units) {
    if (unit.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
      return std::unexpected(ContainerError::malformed("NAL unit too long"));
    if (auto pushed = push(context.get(), unit); !pushed) return std::unexpected(pushed.error());
  }
  if (const de265_error error = de265_flush_data(context.get()); !de265_isOK(error))
    return std::unexpected(decoder_error(error));
  // Decode until the first picture comes out; the decoder may keep asking
  // to be called on a damaged stream, so the number of calls is bounded.
  const std::size_t max_calls = kDecodeCallsPerUnit * (nal_units.size() + parameter_sets.size()) + kDecodeCallsPerUnit;
  int more = 1;
  for (std::size_t call = 0; more && call < max_calls; ++call) {
    more = 0;
    const de265_error error = de265_decode(context.get(), &more);
    if (de265_peek_next_picture(context.get())) break;
    if (error == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
    if (!de265_isOK(error)) return std::unexpected(decoder_error(error));
  }
  const de265_image* image = de265_get_next_picture(context.get());
  if (!image) return std::unexpected(ContainerError::malformed("HEVC: the stream holds no picture"));

  Picture picture;
  picture.width = static_cast<std::uint32_t>(std::max(0, de265_get_image_width(image, 0)));
  picture.height = static_cast<std::uint32_t>(std::max(0, de265_get_image_height(image, 0)));
  picture.chroma_format = static_cast<std::uint8_t>(de265_get_chroma_format(image));
  const int bits = de265_get_bits_per_pixel(image, 0);
  if (bits < 8 || bits > 16) return std::unexpected(ContainerError::malformed(base::format("HEVC: {}-bit samples", bits)));
  picture.bit_depth = static_cast<std::uint8_t>(bits);
  if (picture.width == 0 || picture.height == 0)
    return std::unexpected(ContainerError::malformed("image has a zero dimension"));
  const unsigned planes = picture.chroma_format == 0 ? 1 : 3;
  const unsigned sx = shift_x(picture.chroma_format), sy = shift_y(picture.chroma_format);
  for (unsigned c = 0; c < planes; ++c) {
    const int w = de265_get_image_width(image, static_cast<int>(c));
    const int h = de265_get_image_height(image, static_cast<int>(c));
    const std::uint32_t want_w = c == 0 ? picture.width : chroma_extent(picture.width, sx);
    const std::uint32_t want_h = c == 0 ? picture.height : chroma_extent(picture.height, sy);
    int stride = 0;
    const std::uint8_t* data = de265_get_image_plane(image, static_cast<int>(c), &stride);
    const int sample_bytes = de265_get_bits_per_pixel(image, static_cast<int>(c)) > 8 ? 2 : 1;
    if (!data || w < 0 || h < 0 || static_cast<std::uint32_t>(w) < want_w || static_cast<std::uint32_t>(h) < want_h ||
        stride < static_cast<int>(want_w) * sample_bytes)
      return std::unexpected(ContainerError::malformed("HEVC: the decoded planes do not cover the picture"));
    auto& plane = picture.planes[c];
    plane.resize(std::size_t{want_w} * want_h);
    for (std::uint32_t y = 0; y < want_h; ++y) {
      const std::uint8_t* row = data + std::size_t{y} * static_cast<std::size_t>(stride);
      std::uint16_t* out = plane.data() + std::size_t{y} * want_w;
      if (sample_bytes == 1) {
        for (std::uint32_t x = 0; x < want_w; ++x) out[x] = row[x];
      } else {
        std::memcpy(out, row, std::size_t{want_w} * 2);
      }
    }
    picture.strides[c] = want_w;
    picture.plane_heights[c] = want_h;
  }
  de265_release_next_picture(context.get());
  return picture;
}

PlaneSource::PlaneSource(const Picture& picture)
    : source_(&picture),
      width_(picture.width),
      height_(picture.height),
      bit_depth_(picture.bit_depth),
      chroma_format_(picture.chroma_format) {}

ContainerResult<PlaneSource> PlaneSource::mosaic(const Grid& grid, const std::vector<Picture>& tiles) {
  const auto fail = [](std::string_view text) { return std::unexpected(ContainerError::malformed(text)); };
  if (tiles.empty() || tiles.size() != std::size_t{grid.rows} * grid.columns) return fail("grid tile count mismatch");
  const Picture& first = tiles[0];
  for (const Picture& tile : tiles)
    if (tile.width != first.width || tile.height != first.height) return fail("grid tiles differ in size");
  for (const Picture& tile : tiles)
    if (tile.bit_depth != first.bit_depth || tile.chroma_format != first.chroma_format)
      return fail("grid tiles differ in pixel format");
  if ((grid.columns > 1 && first.width % (1u << shift_x(first.chroma_format)) != 0) ||
      (grid.rows > 1 && first.height % (1u << shift_y(first.chroma_format)) != 0))
    return fail("grid tiles do not start on chroma samples");
  if (grid.output_width == 0 || grid.output_height == 0) return fail("image has a zero dimension");
  if (std::uint64_t{first.width} * grid.columns < grid.output_width ||
      std::uint64_t{first.height} * grid.rows < grid.output_height)
    return fail("grid tiles do not cover the image");
  PlaneSource source;
  source.source_ = Mosaic{&tiles, grid.columns, first.width, first.height};
  source.width_ = grid.output_width;
  source.height_ = grid.output_height;
  source.bit_depth_ = first.bit_depth;
  source.chroma_format_ = first.chroma_format;
  return source;
}

bool PlaneSource::row(unsigned plane, std::uint32_t y, std::span<std::uint16_t> out) const {
  if (plane > 0 && chroma_format_ == 0) return false;
  if (const auto* single = std::get_if<const Picture*>(&source_)) {
    const Picture& p = **single;
    if (y >= p.plane_heights[plane] || out.size() > p.strides[plane]) return false;
    const std::uint16_t* row = p.planes[plane].data() + y * p.strides[plane];
    std::copy_n(row, out.size(), out.data());
    return true;
  }
  const Mosaic& m = std::get<Mosaic>(source_);
  const unsigned sx = plane == 0 ? 0 : shift_x(chroma_format_);
  const unsigned sy = plane == 0 ? 0 : shift_y(chroma_format_);
  const std::uint32_t tile_w = chroma_extent(m.tile_width, sx);
  const std::uint32_t tile_h = chroma_extent(m.tile_height, sy);
  const std::uint32_t tile_row = y / tile_h;
  const std::uint32_t in_y = y % tile_h;
  const std::size_t first_tile = std::size_t{tile_row} * m.columns;
  for (std::uint32_t c = 0; c < m.columns; ++c) {
    const std::size_t x0 = std::size_t{c} * tile_w;
    if (x0 >= out.size()) break;
    if (first_tile + c >= m.tiles->size()) return false;
    const Picture& tile = (*m.tiles)[first_tile + c];
    if (in_y >= tile.plane_heights[plane] || tile.strides[plane] < tile_w) return false;
    const std::size_t n = std::min<std::size_t>(tile_w, out.size() - x0);
    std::copy_n(tile.planes[plane].data() + in_y * tile.strides[plane], n, out.data() + x0);
  }
  return true;
}

}  // namespace osprane::heif
