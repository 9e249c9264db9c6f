#include "tiff/image.h"

#include <algorithm>
#include <limits>

#include "tiff/tags.h"

namespace osprane::tiff::image {
namespace {

std::uint32_t sat32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }
std::uint16_t sat16(std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF)); }

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

Result<ImageInfo> ImageInfo::from_ifd(const Ifd& ifd) {
  ImageInfo info;
  const auto width = ifd.u64(tag::ImageWidth);
  if (!width) return std::unexpected(TiffError::missing_tag(tag::ImageWidth));
  const auto height = ifd.u64(tag::ImageLength);
  if (!height) return std::unexpected(TiffError::missing_tag(tag::ImageLength));
  if (*width == 0 || *height == 0) return std::unexpected(TiffError::invalid("zero image dimension"));
  info.width = sat32(*width);
  info.height = sat32(*height);

  info.samples_per_pixel = std::max<std::uint16_t>(ifd.u16(tag::SamplesPerPixel).value_or(1), 1);
  if (const auto bps = ifd.u64s(tag::BitsPerSample)) {
    for (std::uint64_t b : *bps) info.bits_per_sample.push_back(sat16(b));
  }
  if (info.bits_per_sample.empty()) info.bits_per_sample.push_back(1);
  info.planar_config = ifd.u16(tag::PlanarConfiguration).value_or(1);

  if (const auto tile_width = ifd.u64(tag::TileWidth)) {
    const auto tile_length = ifd.u64(tag::TileLength);
    if (!tile_length) return std::unexpected(TiffError::missing_tag(tag::TileLength));
    if (*tile_width == 0 || *tile_length == 0) return std::unexpected(TiffError::invalid("zero tile size"));
    info.layout = TileLayout{sat32(*tile_width), sat32(*tile_length)};
    auto offsets = ifd.u64s(tag::TileOffsets);
    if (!offsets) offsets = ifd.u64s(tag::StripOffsets);
    if (!offsets) return std::unexpected(TiffError::missing_tag(tag::TileOffsets));
    auto counts = ifd.u64s(tag::TileByteCounts);
    if (!counts) counts = ifd.u64s(tag::StripByteCounts);
    if (!counts) return std::unexpected(TiffError::missing_tag(tag::TileByteCounts));
    info.offsets = std::move(*offsets);
    info.byte_counts = std::move(*counts);
  } else {
    auto offsets = ifd.u64s(tag::StripOffsets);
    if (!offsets) return std::unexpected(TiffError::missing_tag(tag::StripOffsets));
    info.offsets = std::move(*offsets);
    info.byte_counts = ifd.u64s(tag::StripByteCounts).value_or(std::vector<std::uint64_t>{});
    std::uint32_t rows = std::min(ifd.u32(tag::RowsPerStrip).value_or(info.height), info.height);
    if (rows == 0) rows = 1;
    info.layout = StripLayout{rows};
  }

  info.compression = ifd.u16(tag::Compression).value_or(1);
  info.photometric = ifd.u16(tag::PhotometricInterpretation).value_or(1);
  info.predictor = ifd.u16(tag::Predictor).value_or(1);
  info.sample_format = ifd.u16(tag::SampleFormat).value_or(1);
  info.subfile_type = ifd.u32(tag::NewSubfileType).value_or(0);
  return info;
}

std::vector<Chunk> ImageInfo::chunks(std::uint64_t file_length) const {
  std::uint64_t chunk_width, chunk_height;
  if (const auto* tiles = std::get_if<TileLayout>(&layout)) {
    chunk_width = std::max<std::uint32_t>(tiles->tile_width, 1);
    chunk_height = std::max<std::uint32_t>(tiles->tile_length, 1);
  } else {
    chunk_width = std::max<std::uint32_t>(width, 1);
    chunk_height = std::max<std::uint32_t>(std::get<StripLayout>(layout).rows_per_strip, 1);
  }
  const std::uint64_t columns = std::max<std::uint64_t>(ceil_div(width, chunk_width), 1);
  const std::uint64_t rows = std::max<std::uint64_t>(ceil_div(height, chunk_height), 1);
  const std::uint64_t per_plane = std::max<std::uint64_t>(columns * rows, 1);
  const std::uint64_t planes = planar_config == 2 ? samples_per_pixel : 1;
  std::uint64_t grid;
  if (__builtin_mul_overflow(per_plane, planes, &grid)) grid = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t count = std::min<std::uint64_t>(grid, offsets.size());

  // Sorted offsets, built only when some chunk lacks a usable byte count:
  // the next larger offset is then found by binary search.
  std::vector<std::uint64_t> sorted;
  std::vector<Chunk> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    Chunk c;
    c.index = i;
    c.offset = offsets[i];
    c.plane = static_cast<std::uint16_t>(i / per_plane);
    const std::uint64_t p = i % per_plane;
    c.x = static_cast<std::uint32_t>((p % columns) * chunk_width);
    c.y = static_cast<std::uint32_t>((p / columns) * chunk_height);
    c.width = static_cast<std::uint32_t>(chunk_width);
    if (tiled()) {
      c.height = static_cast<std::uint32_t>(chunk_height);
    } else {
      c.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_height, height - c.y));
    }
    if (i < byte_counts.size() && byte_counts[i] != 0) {
      c.len = byte_counts[i];
    } else {
      if (sorted.empty()) {
        sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
      }
      const auto next = std::upper_bound(sorted.begin(), sorted.end(), c.offset);
      const std::uint64_t end = next != sorted.end() ? *next : file_length;
      c.len = end > c.offset ? end - c.offset : 0;
    }
    out.push_back(c);
  }
  return out;
}

std::optional<Bytes> chunk_bytes(Bytes file, const Chunk& chunk) {
  if (chunk.offset >= file.size()) return std::nullopt;
  const std::uint64_t available = file.size() - chunk.offset;
  const std::uint64_t len = std::min(chunk.len, available);
  return file.subspan(static_cast<std::size_t>(chunk.offset), static_cast<std::size_t>(len));
}

}  // namespace osprane::tiff::image
