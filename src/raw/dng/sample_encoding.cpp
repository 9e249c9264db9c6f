#include "raw/dng/sample_encoding.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>

#include "base/numbers.h"
#include "base/parallel.h"
#include "io/byte_writer.h"
#include "ljpeg/ljpeg_encode.h"
#include "raw/codecs/unpack.h"

namespace osprane::raw::dngwrite {
namespace {

using io::ByteOrder;

constexpr std::size_t kStripBytes = 65536;
constexpr int kZlibLevel = 1;

// The geometry of a tile grid over the image.
struct Grid {
  std::size_t width = 0;   // of one tile
  std::size_t length = 0;  // of one tile
  std::size_t columns = 0;
  std::size_t rows = 0;
  std::size_t count() const { return columns * rows; }
};

Grid grid_of(const RawImage& image, std::size_t width, std::size_t length) {
  return {width, length, (image.width + width - 1) / width, (image.height + length - 1) / length};
}
Grid grid_of(const RawImage& image, std::size_t side) { return grid_of(image, side, side); }

// The samples of tile `index`, row by row, width x length x spp of them;
// past the right or bottom edge the last column or row repeats.
template <class T>
void gather_tile(const raster::PixelList<T>& samples, const RawImage& image, const Grid& grid, std::size_t index,
                 std::vector<T>& out) {
  const std::size_t spp = image.samples_per_pixel;
  const std::size_t x0 = (index % grid.columns) * grid.width;
  const std::size_t y0 = (index / grid.columns) * grid.length;
  out.resize(grid.width * grid.length * spp);
  T* dst = out.data();
  for (std::size_t y = 0; y < grid.length; ++y) {
    const std::size_t row = std::min(y0 + y, image.height - 1);
    const T* src = samples.data() + row * image.width * spp;
    for (std::size_t x = 0; x < grid.width; ++x) {
      const std::size_t col = std::min(x0 + x, image.width - 1);
      std::copy_n(src + col * spp, spp, dst);
      dst += spp;
    }
  }
}

// Encodes every tile on the shared pool, one task per tile, results in tile
// order. `encode(index)` returns the tile's bytes or an error.
template <class Encode>
RawResult<tiff::Tiles> encode_tiles(const Grid& grid, Encode&& encode) {
  std::vector<std::vector<std::uint8_t>> tiles(grid.count());
  std::vector<std::optional<RawError>> errors(grid.count());
  base::parallel_ranges(grid.count(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      auto tile = encode(i);
      if (tile) {
        tiles[i] = std::move(*tile);
      } else {
        errors[i] = std::move(tile.error());
      }
    }
  });
  for (auto& error : errors) {
    if (error) return std::unexpected(std::move(*error));
  }
  return tiff::Tiles{static_cast<std::uint32_t>(grid.width), static_cast<std::uint32_t>(grid.length), std::move(tiles)};
}

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(size);
  const int status = compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), kZlibLevel);
  base::require(status == Z_OK, "zlib compress2 failed on a bounded buffer");
  out.resize(size);
  return out;
}

// Float samples, deflated with the floating-point predictor.
RawResult<EncodedSamples> float_deflate(const RawImage& image, const Deflate& options) {
  const std::size_t side = std::max<std::uint32_t>(options.tile, 16) / 16 * 16;
  const Grid grid = grid_of(image, side);
  const std::size_t spp = image.samples_per_pixel;
  const std::size_t width = options.half_float ? 2 : 4;
  const F32Samples& samples = *image.data.f32();
  auto tiles = encode_tiles(grid, [&](std::size_t index) -> RawResult<std::vector<std::uint8_t>> {
    std::vector<float> tile;
    gather_tile(samples, image, grid, index, tile);
    const std::size_t values = side * spp;
    const std::size_t row_bytes = values * width;
    std::vector<std::uint8_t> raw(side * row_bytes);
    std::vector<std::uint8_t> bytes(row_bytes);
    for (std::size_t y = 0; y < side; ++y) {
      // Big-endian bytes of every value of the row, whatever the file's order.
      for (std::size_t v = 0; v < values; ++v) {
        const float f = tile[y * values + v];
        const std::uint32_t bits = options.half_float ? unpack::float_to_half(f) : std::bit_cast<std::uint32_t>(f);
        io::store_uint(bytes.data() + v * width, bits, static_cast<unsigned>(width), io::ByteOrder::Big);
      }
      // Regrouped by significance, then differenced across samples.
      std::uint8_t* row = raw.data() + y * row_bytes;
      for (std::size_t v = 0; v < values; ++v) {
        for (std::size_t b = 0; b < width; ++b) row[b * values + v] = bytes[v * width + b];
      }
      for (std::size_t i = row_bytes; i-- > spp;) row[i] = static_cast<std::uint8_t>(row[i] - row[i - spp]);
    }
    return zlib_compress(raw);
  });
  if (!tiles) return std::unexpected(tiles.error());
  return EncodedSamples{static_cast<std::uint16_t>(width * 8), 8, 3, true, std::nullopt, std::move(*tiles)};
}

RawResult<EncodedSamples> integer_deflate(const RawImage& image, const Deflate& options, ByteOrder order) {
  const std::size_t side = std::max<std::uint32_t>(options.tile, 16) / 16 * 16;
  const Grid grid = grid_of(image, side);
  const std::size_t spp = image.samples_per_pixel;
  const U16Samples& samples = *image.data.u16();
  auto tiles = encode_tiles(grid, [&](std::size_t index) -> RawResult<std::vector<std::uint8_t>> {
    std::vector<std::uint16_t> tile;
    gather_tile(samples, image, grid, index, tile);
    const std::size_t values = side * spp;
    std::vector<std::uint8_t> raw;
    raw.reserve(tile.size() * 2);
    for (std::size_t y = 0; y < side; ++y) {
      std::uint16_t* row = tile.data() + y * values;
      for (std::size_t i = values; i-- > spp;) row[i] = static_cast<std::uint16_t>(row[i] - row[i - spp]);
      for (std::size_t i = 0; i < values; ++i) tiff::put_u16(order, raw, row[i]);
    }
    return zlib_compress(raw);
  });
  if (!tiles) return std::unexpected(tiles.error());
  return EncodedSamples{16, 8, 2, false, std::nullopt, std::move(*tiles)};
}

unsigned lossless_precision(const RawImage& image) {
  const U16Samples& samples = *image.data.u16();
  const std::uint16_t largest = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
  const unsigned declared = std::min<std::uint32_t>(image.bits_per_sample, 16);
  return std::max({2u, declared, static_cast<unsigned>(std::bit_width(largest))});
}

}  // namespace

LosslessLayout lossless_layout(std::size_t image_width, std::size_t image_height, std::size_t samples_per_pixel,
                               std::uint32_t side) {
  // Readers in wide use (LibRaw, dcraw) lay the decoded rows of a tile out
  // by the image's width when the image is narrower than the tile, and
  // LibRaw spreads two-component tiles over every other row when the image
  // is exactly two tiles wide: both read such files as garbage after the
  // first row. So an image narrower than a tile is one strip (or, too tall
  // for one frame, one column of tiles as wide as the image), and a mosaic
  // exactly two tiles wide is one column of double-width tiles.
  const bool mosaic = samples_per_pixel == 1;
  constexpr std::size_t kMaxFrameSide = 65535;
  LosslessLayout layout;
  layout.tile_width = side;
  layout.tile_length = side;
  if (image_width < side) {
    layout.tile_width = static_cast<std::uint32_t>(image_width);
    if (image_height <= kMaxFrameSide) {
      layout.one_strip = true;
      layout.tile_length = static_cast<std::uint32_t>(image_height);
    }
  } else if (mosaic && image_width == std::size_t{side} * 2) {
    layout.tile_width = side * 2;
  }
  // A mosaic row pairs neighbouring samples into two-component pixels when
  // it can, so that the left neighbour predicts from the same colour.
  layout.components = mosaic ? (layout.tile_width % 2 == 0 ? 2 : 1) : samples_per_pixel;
  layout.frame_width = mosaic ? layout.tile_width / layout.components : layout.tile_width;
  return layout;
}

namespace {

RawResult<EncodedSamples> lossless(const RawImage& image, const Lossless& options) {
  const std::uint32_t side = std::max<std::uint32_t>(options.tile, 2) / 2 * 2;
  if (side > kMaxLosslessTile) return std::unexpected(RawError::limit("tile too large"));
  const LosslessLayout layout = lossless_layout(image.width, image.height, image.samples_per_pixel, side);
  const unsigned precision = lossless_precision(image);
  const U16Samples& samples = *image.data.u16();
  const auto bits = static_cast<std::uint16_t>(precision);
  if (layout.one_strip) {
    tiff::Strips strip{layout.tile_length, {}};
    strip.strips.push_back(ljpeg::encode(std::span<const std::uint16_t>(samples.data(), samples.size()),
                                         layout.frame_width, layout.tile_length, layout.components, precision, 1, 0));
    return EncodedSamples{bits, 7, std::nullopt, false, std::nullopt, std::move(strip)};
  }
  const Grid grid = grid_of(image, layout.tile_width, layout.tile_length);
  auto tiles = encode_tiles(grid, [&](std::size_t index) -> RawResult<std::vector<std::uint8_t>> {
    std::vector<std::uint16_t> tile;
    gather_tile(samples, image, grid, index, tile);
    return ljpeg::encode(tile, layout.frame_width, layout.tile_length, layout.components, precision, 1, 0);
  });
  if (!tiles) return std::unexpected(tiles.error());
  return EncodedSamples{bits, 7, std::nullopt, false, std::nullopt, std::move(*tiles)};
}

struct TurboDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

RawResult<EncodedSamples> lossy(const RawImage& image, const Lossy& options) {
  const std::size_t side = std::min<std::uint32_t>(std::max<std::uint32_t>(options.tile, 16), kMaxLossyTile) / 16 * 16;
  const Grid grid = grid_of(image, side);
  const std::size_t spp = image.samples_per_pixel;
  const int quality = std::clamp<int>(options.quality, 1, 100);
  const U16Samples& samples = *image.data.u16();
  auto tiles = encode_tiles(grid, [&](std::size_t index) -> RawResult<std::vector<std::uint8_t>> {
    std::vector<std::uint16_t> tile;
    gather_tile(samples, image, grid, index, tile);
    std::vector<std::uint8_t> rgb(side * side * 3);
    for (std::size_t p = 0; p < side * side; ++p) {
      for (std::size_t c = 0; c < 3; ++c) {
        rgb[p * 3 + c] = static_cast<std::uint8_t>(std::min<std::uint16_t>(tile[p * spp + std::min(c, spp - 1)], 255));
      }
    }
    const std::unique_ptr<void, TurboDeleter> handle(tjInitCompress());
    if (!handle) return std::unexpected(RawError::corrupt("lossy JPEG tile: cannot start the encoder"));
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int side_i = static_cast<int>(side);
    const int status = tjCompress2(handle.get(), rgb.data(), side_i, side_i * 3, side_i, TJPF_RGB, &jpeg, &size,
                                   TJSAMP_444, quality, TJFLAG_ACCURATEDCT);
    if (status != 0) {
      const std::string message = tjGetErrorStr2(handle.get());
      tjFree(jpeg);
      return std::unexpected(RawError::corrupt("lossy JPEG tile: " + message));
    }
    std::vector<std::uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    return out;
  });
  if (!tiles) return std::unexpected(tiles.error());
  return EncodedSamples{8, 34892, std::nullopt, false, lossy_linearization(), std::move(*tiles)};
}

EncodedSamples integer_strips(const RawImage& image, ByteOrder order) {
  const std::size_t row_samples = image.width * image.samples_per_pixel;
  const std::size_t rows = std::clamp<std::size_t>(kStripBytes / std::max<std::size_t>(row_samples * 2, 1), 1, image.height);
  const U16Samples& samples = *image.data.u16();
  tiff::Strips strips{static_cast<std::uint32_t>(rows), {}};
  for (std::size_t start = 0; start < samples.size(); start += row_samples * rows) {
    const std::size_t end = std::min(samples.size(), start + row_samples * rows);
    std::vector<std::uint8_t> strip;
    strip.reserve((end - start) * 2);
    for (std::size_t i = start; i < end; ++i) tiff::put_u16(order, strip, samples[i]);
    strips.strips.push_back(std::move(strip));
  }
  return EncodedSamples{16, 1, std::nullopt, false, std::nullopt, std::move(strips)};
}

EncodedSamples float_strip(const RawImage& image, ByteOrder order) {
  const F32Samples& samples = *image.data.f32();
  std::vector<std::uint8_t> strip;
  strip.reserve(samples.size() * 4);
  for (float f : samples) tiff::put_u32(order, strip, std::bit_cast<std::uint32_t>(f));
  tiff::Strips strips{static_cast<std::uint32_t>(image.height), {}};
  strips.strips.push_back(std::move(strip));
  return EncodedSamples{32, 1, std::nullopt, true, std::nullopt, std::move(strips)};
}

}  // namespace

std::vector<std::uint16_t> lossy_linearization() {
  std::vector<std::uint16_t> table(256);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double v = std::round(std::pow(static_cast<double>(i) / 255.0, 2.2) * 65535.0);
    table[i] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
  }
  return table;
}

RawResult<EncodedSamples> encode_samples(const RawImage& image, const DngEncoding& encoding, bool big_endian) {
  const ByteOrder order = big_endian ? ByteOrder::Big : ByteOrder::Little;
  if (image.data.is_f32()) {
    if (const auto* deflate = std::get_if<Deflate>(&encoding)) return float_deflate(image, *deflate);
    return float_strip(image, order);
  }
  return std::visit(
      [&](const auto& options) -> RawResult<EncodedSamples> {
        using T = std::decay_t<decltype(options)>;
        if constexpr (std::is_same_v<T, Uncompressed>) return integer_strips(image, order);
        if constexpr (std::is_same_v<T, Lossless>) return lossless(image, options);
        if constexpr (std::is_same_v<T, Deflate>) return integer_deflate(image, options, order);
        if constexpr (std::is_same_v<T, Lossy>) return lossy(image, options);
      },
      encoding);
}

}  // namespace osprane::raw::dngwrite
