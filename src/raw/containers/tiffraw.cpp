#include "raw/containers/tiffraw.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "base/parallel.h"
#include "io/bit_reader.h"
#include "io/bytes.h"
#include "raw/codecs/jxl.h"
#include "ljpeg/ljpeg.h"
#include "raw/codecs/unpack.h"

namespace osprane::raw::tiffraw {
namespace {

// Chunks of at least this many samples spread their rows over the pool.
constexpr std::size_t kParallelChunkSamples = std::size_t{1} << 20;

using tiff::image::Chunk;
using tiff::image::ImageInfo;
using Bytes = std::span<const std::uint8_t>;

constexpr std::uint16_t kNone = 1;
constexpr std::uint16_t kLosslessJpeg = 7;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDeflateOld = 32946;
constexpr std::uint16_t kLossyJpeg = 34892;
constexpr std::uint16_t kJpegXl = 52546;
constexpr std::uint16_t kFloatFormat = 3;

// Chunk data must hold at least one byte per this many samples.
constexpr std::uint64_t kSamplesPerByte = 2048;
// An uncompressed chunk may hold as little as 1/64 of its data (the rest
// reads as zeros), no less.
constexpr std::uint64_t kUncompressedShortfall = 64;
// A chunk may declare at most this many times the samples it has inside
// the image, or this many samples, whichever is more: a small file cannot
// make the decoders work on tiles far larger than the image.
constexpr std::uint64_t kDeclaredToClipped = 16;
constexpr std::uint64_t kDeclaredFloor = std::uint64_t{1} << 22;
// A lossless JPEG chunk's frame may hold up to twice its samples, at least this.
constexpr std::uint64_t kLjpegMinBudget = 65536;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ~std::uint64_t{0} : r;
}

std::string times(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "\u00D7" + std::to_string(h); }

// The image's layout, checked once.
struct Layout {
  std::vector<Chunk> chunks;
  std::uint64_t count = 0;  // samples of the image
  unsigned bits = 0;
  bool floating = false;
  unsigned channels = 1;  // samples per pixel of one chunk
  bool planar = false;    // one plane per chunk placed into its channel
};

ChunkShape shape_of(const Chunk& chunk, const ImageInfo& info) {
  ChunkShape shape{chunk.width, chunk.height, 0, 0};
  if (chunk.x < info.width && chunk.y < info.height) {
    shape.clipped_width = std::min(chunk.width, info.width - chunk.x);
    shape.clipped_height = std::min(chunk.height, info.height - chunk.y);
  }
  return shape;
}

// What one chunk must hold, given its declared size. Every chunk is
// checked before the image is allocated: a file of a few hundred kilobytes
// cannot make us claim gigabytes before it is refused.
RawResult<void> check_chunk(Bytes file, const Chunk& chunk, const ImageInfo& info, const Layout& layout) {
  const auto bytes = tiff::image::chunk_bytes(file, chunk);
  if (!bytes) return std::unexpected(RawError::corrupt("chunk offset past end of file"));
  const unsigned channels = layout.channels;
  std::uint64_t n;
  if (__builtin_mul_overflow(std::uint64_t{channels} * chunk.width, chunk.height, &n) || n > kMaxSamples) {
    return std::unexpected(RawError::limit("chunk too large"));
  }
  const ChunkShape shape = shape_of(chunk, info);
  if (shape.clipped_width == 0 || shape.clipped_height == 0) return {};
  const std::uint64_t clipped = std::uint64_t{channels} * shape.clipped_width * shape.clipped_height;
  if (n > std::max(kDeclaredToClipped * clipped, kDeclaredFloor)) {
    return std::unexpected(RawError::corrupt("a " + times(chunk.width, chunk.height) + " chunk with only " +
                                             times(shape.clipped_width, shape.clipped_height) +
                                             " inside the image"));
  }
  const std::uint64_t len = bytes->size();
  if (info.compression == kNone) {
    if (len < (std::uint64_t{1} << 58) && len * kUncompressedShortfall < (n * layout.bits) / 8) {
      return std::unexpected(RawError::corrupt("an uncompressed chunk of " + std::to_string(n) +
                                               " samples has only " + std::to_string(len) + " bytes"));
    }
  } else if (info.compression == kLosslessJpeg) {
    // Every sample of the rows inside the image takes a code of at least
    // one bit, and the decoder refuses a frame whose data runs out.
    const std::uint64_t inside = std::uint64_t{channels} * chunk.width * shape.clipped_height;
    if (len < (std::uint64_t{1} << 58) && len * 8 < inside) {
      return std::unexpected(RawError::corrupt("a lossless JPEG chunk of " + std::to_string(inside) +
                                               " samples inside the image has only " + std::to_string(len) +
                                               " bytes"));
    }
  }
  return {};
}

RawResult<Layout> resolve(Bytes file, const ImageInfo& info) {
  Layout layout;
  const std::uint64_t spp = info.samples_per_pixel;
  std::uint64_t count;
  if (__builtin_mul_overflow(std::uint64_t{info.width} * info.height, spp, &count) || count == 0 ||
      count > kMaxSamples) {
    return std::unexpected(RawError::limit("image too large"));
  }
  layout.count = count;
  layout.bits = info.bits_per_sample.empty() ? 1 : info.bits_per_sample.front();
  layout.floating = info.sample_format == kFloatFormat;
  if (layout.floating) {
    if (layout.bits != 16 && layout.bits != 24 && layout.bits != 32) {
      return std::unexpected(RawError::unsupported(std::to_string(layout.bits) + "-bit floating point samples"));
    }
  } else if (layout.bits < 1 || layout.bits > 16) {
    return std::unexpected(RawError::unsupported(std::to_string(layout.bits) + "-bit integer samples"));
  }

  layout.chunks = info.chunks(file.size());
  if (layout.chunks.empty()) return std::unexpected(RawError::corrupt("no image data chunks"));
  std::uint64_t expected;
  if (const auto* tiles = std::get_if<tiff::image::TileLayout>(&info.layout)) {
    expected = sat_mul(ceil_div(info.width, tiles->tile_width), ceil_div(info.height, tiles->tile_length));
  } else {
    expected = ceil_div(info.height, std::get<tiff::image::StripLayout>(info.layout).rows_per_strip);
  }
  if (info.planar_config == 2) expected = sat_mul(expected, spp);
  if (layout.chunks.size() < expected) {
    return std::unexpected(RawError::corrupt(std::to_string(layout.chunks.size()) + " image data chunks, expected " +
                                             std::to_string(expected)));
  }
  std::uint64_t total = 0;
  for (const Chunk& chunk : layout.chunks) {
    if (chunk.offset >= file.size()) continue;
    total += std::min<std::uint64_t>(chunk.len, file.size() - chunk.offset);
  }
  if (total < (std::uint64_t{1} << 53) && total * kSamplesPerByte < count) {
    return std::unexpected(RawError::corrupt(std::to_string(total) + " bytes of image data cannot hold " +
                                             std::to_string(count) + " samples"));
  }
  layout.channels = info.planar_config == 2 && spp != 0 ? 1 : static_cast<unsigned>(spp);
  layout.planar = info.planar_config == 2 && spp >= 2;
  for (const Chunk& chunk : layout.chunks) {
    if (auto fits = check_chunk(file, chunk, info, layout); !fits) return std::unexpected(fits.error());
  }
  return layout;
}


// The clipped part of a decoded lossless JPEG frame, read with the chunk's
// declared row length; samples the frame lacks are 0.
ChunkPx clip_frame(U16Samples&& frame, const ChunkShape& shape, unsigned channels) {
  const std::size_t stride = std::size_t{channels} * shape.width;
  const std::size_t row = std::size_t{channels} * shape.clipped_width;
  const std::size_t wanted = row * shape.clipped_height;
  if (stride == row) {
    frame.resize(wanted);
    return ChunkPx(std::move(frame));
  }
  U16Samples out(wanted);
  for (std::size_t r = 0; r < shape.clipped_height; ++r) {
    const std::size_t from = r * stride;
    if (from >= frame.size()) break;
    const std::size_t n = std::min(row, frame.size() - from);
    std::memcpy(out.data() + r * row, frame.data() + from, n * sizeof(std::uint16_t));
  }
  return ChunkPx(std::move(out));
}

struct ReadContext {
  Bytes file;
  const ImageInfo& info;
  bool big_endian;
  Packing packing;
  const Layout& layout;
  U16Samples* image = nullptr;  // the 16-bit output, for chunks decoded in place
};

// A lossless JPEG tile that lies wholly inside a 16-bit image and whose
// frame has exactly its size is decoded straight into the image, without a
// tile buffer. True when it was (successfully or not: `result` tells).
bool decode_in_place(const Chunk& chunk, Bytes bytes, std::uint64_t budget, const ReadContext& ctx,
                     RawResult<void>& result) {
  const ImageInfo& info = ctx.info;
  const std::size_t spp = info.samples_per_pixel;
  if (!ctx.image || ctx.layout.planar || ctx.layout.channels != spp || std::uint64_t{chunk.x} + chunk.width > info.width ||
      std::uint64_t{chunk.y} + chunk.height > info.height) {
    return false;
  }
  const auto header = ljpeg::parse_header(bytes);
  if (!header || header->predictor == 8 || header->height != chunk.height ||
      std::uint64_t{header->width} * header->ids.size() != std::uint64_t{chunk.width} * spp) {
    return false;
  }
  for (std::uint8_t hv : header->sampling) {
    if (hv != 0x11) return false;
  }
  const std::size_t stride = std::size_t{info.width} * spp;
  const std::size_t first = std::size_t{chunk.y} * stride + std::size_t{chunk.x} * spp;
  result = ljpeg::decode_into(bytes, budget, std::span<std::uint16_t>(*ctx.image).subspan(first), stride);
  return true;
}

// The decoded chunk, or nothing when it went straight into the image.
RawResult<std::optional<ChunkPx>> decode_chunk(const Chunk& chunk, const ReadContext& ctx) {
  // The layout check has held every chunk to its declared size.
  const auto bytes = tiff::image::chunk_bytes(ctx.file, chunk);
  if (!bytes) return std::unexpected(RawError::corrupt("chunk offset past end of file"));
  const unsigned channels = ctx.layout.channels, bits = ctx.layout.bits;
  const bool floating = ctx.layout.floating;
  const std::uint64_t n = std::uint64_t{channels} * chunk.width * chunk.height;
  const ChunkShape shape = shape_of(chunk, ctx.info);
  if (shape.clipped_width == 0 || shape.clipped_height == 0) return ChunkPx();
  const std::uint64_t clipped = std::uint64_t{channels} * shape.clipped_width * shape.clipped_height;

  const std::uint16_t compression = ctx.info.compression;
  switch (compression) {
    case kNone: {
      return unpack_chunk(*bytes, ctx.big_endian, ctx.packing, shape, channels, bits, floating, 1);
    }
    case kLosslessJpeg: {
      const std::uint64_t budget = std::max(2 * n, kLjpegMinBudget);
      if (RawResult<void> placed; decode_in_place(chunk, *bytes, budget, ctx, placed)) {
        if (!placed) return std::unexpected(placed.error());
        return std::nullopt;
      }
      auto frame = ljpeg::decode(*bytes, budget);
      if (!frame) return std::unexpected(frame.error());
      const std::uint64_t m = frame->samples.size();
      const std::uint64_t row = std::uint64_t{channels} * chunk.width;
      const bool complete = m >= n || (m > 0 && m % row == 0 && m / row >= shape.clipped_height);
      if (!complete) {
        return std::unexpected(RawError::corrupt("lossless JPEG tile has " + std::to_string(m) +
                                                 " samples, expected " + std::to_string(n)));
      }
      return clip_frame(std::move(frame->samples), shape, channels);
    }
    case kDeflate:
    case kDeflateOld: {
      const std::uint64_t row_bytes = floating ? std::uint64_t{channels} * chunk.width * ceil_div(bits, 8)
                                               : ceil_div(std::uint64_t{channels} * chunk.width * bits, 8);
      // Only the rows inside the image are kept; the rest is still checked.
      auto inflated = unpack::inflate_prefix(*bytes, row_bytes * shape.clipped_height, row_bytes * chunk.height);
      if (!inflated) return std::unexpected(inflated.error());
      return unpack_chunk(*inflated, ctx.big_endian, ctx.packing, shape, channels, bits, floating,
                          ctx.info.predictor);
    }
    case kLossyJpeg: {
      auto tile = lossy_jpeg_within(*bytes, channels, chunk.width, chunk.height);
      if (!tile) return std::unexpected(tile.error());
      U16Samples out(clipped);
      const std::size_t rows = std::min(tile->height, shape.clipped_height);
      const std::size_t cols = std::min(tile->width, shape.clipped_width);
      const unsigned comps = tile->components;
      for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* in = tile->pixels.data() + r * tile->width * comps;
        std::uint16_t* o = out.data() + r * shape.clipped_width * channels;
        for (std::size_t c = 0; c < cols; ++c) {
          for (unsigned k = 0; k < channels; ++k) o[c * channels + k] = in[c * comps + std::min(comps - 1, k)];
        }
      }
      return ChunkPx(std::move(out));
    }
    case kJpegXl:
      return jxl::decode(*bytes, jxl::TileSpec{chunk.width, chunk.height, shape.clipped_width, shape.clipped_height,
                                               channels, bits, floating});
    default:
      return std::unexpected(RawError::unsupported("TIFF compression " + std::to_string(compression)));
  }
}

// Copies a chunk's clipped samples into the image. Chunks of the grid cover
// disjoint rectangles (or planes), so chunks may be placed concurrently.
template <class T>
void place_samples(const T* src, std::size_t src_size, const Chunk& chunk, const ChunkShape& shape,
                   const ImageInfo& info, const Layout& layout, T* dst) {
  const std::size_t spp = info.samples_per_pixel;
  const std::size_t cols = shape.clipped_width, rows = shape.clipped_height;
  const unsigned channels = layout.channels;
  if (src_size < cols * rows * channels) return;
  if (layout.planar) {
    if (chunk.plane >= spp) return;
    for (std::size_t r = 0; r < rows; ++r) {
      T* d = dst + ((std::size_t{chunk.y} + r) * info.width + chunk.x) * spp + chunk.plane;
      const T* s = src + r * cols;
      for (std::size_t c = 0; c < cols; ++c) d[c * spp] = s[c];
    }
    return;
  }
  const std::size_t k_count = std::min<std::size_t>(channels, spp);
  auto place_rows = [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      T* d = dst + ((std::size_t{chunk.y} + r) * info.width + chunk.x) * spp;
      const T* s = src + r * cols * channels;
      if (k_count == spp && channels == spp) {
        std::memcpy(d, s, cols * spp * sizeof(T));
      } else {
        for (std::size_t c = 0; c < cols; ++c) {
          for (std::size_t k = 0; k < k_count; ++k) d[c * spp + k] = s[c * channels + k];
        }
      }
    }
  };
  if (cols * rows * channels >= kParallelChunkSamples) {
    base::parallel_ranges(rows, place_rows);
  } else {
    place_rows(0, rows);
  }
}

}  // namespace

RawResult<std::uint64_t> check_image(std::span<const std::uint8_t> file, const ImageInfo& info) {
  auto layout = resolve(file, info);
  if (!layout) return std::unexpected(layout.error());
  return layout->count;
}

RawResult<RawData> read_image(std::span<const std::uint8_t> file, const ImageInfo& info, bool big_endian,
                              Packing packing) {
  auto resolved = resolve(file, info);
  if (!resolved) return std::unexpected(resolved.error());
  const Layout& layout = *resolved;

  RawData out;
  try {
    out = layout.floating ? RawData(F32Samples(layout.count)) : RawData(U16Samples(layout.count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("out of memory for the image samples"));
  }

  const ReadContext ctx{file, info, big_endian, packing, layout, out.u16()};
  std::vector<std::optional<RawError>> errors(layout.chunks.size());
  base::parallel_ranges(layout.chunks.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Chunk& chunk = layout.chunks[i];
      try {
        auto decoded = decode_chunk(chunk, ctx);
        if (!decoded) {
          errors[i] = decoded.error();
          continue;
        }
        if (!*decoded) continue;  // placed already
        const ChunkPx* px = &**decoded;
        const ChunkShape shape = shape_of(chunk, info);
        if (const U16Samples* s = px->u16(); s && out.u16()) {
          place_samples(s->data(), s->size(), chunk, shape, info, layout, out.u16()->data());
        } else if (const F32Samples* f = px->f32(); f && out.f32()) {
          place_samples(f->data(), f->size(), chunk, shape, info, layout, out.f32()->data());
        }
      } catch (const std::bad_alloc&) {
        errors[i] = RawError::limit("out of memory for a chunk");
      }
    }
  });
  for (auto& error : errors) {
    if (error) return std::unexpected(std::move(*error));
  }
  return out;
}

RawResult<RawData> read_image_in(bool header_only, std::span<const std::uint8_t> file, const ImageInfo& info,
                                 bool big_endian, Packing packing) {
  if (!header_only) return read_image(file, info, big_endian, packing);
  auto layout = resolve(file, info);
  if (!layout) return std::unexpected(layout.error());
  const Chunk& first = layout->chunks.front();
  if (const auto bytes = tiff::image::chunk_bytes(file, first)) {
    if (info.compression == kLosslessJpeg) {
      if (auto frame = ljpeg::frame_info(*bytes); !frame) return std::unexpected(frame.error());
    } else if (info.compression == kJpegXl) {
      const ChunkShape shape = shape_of(first, info);
      const jxl::TileSpec spec{first.width,    first.height,    shape.clipped_width, shape.clipped_height,
                               layout->channels, layout->bits, layout->floating};
      if (auto ok = jxl::check(*bytes, spec); !ok) return std::unexpected(ok.error());
    }
  }
  return layout->floating ? RawData(F32Samples()) : RawData(U16Samples());
}

RawResult<ChunkPx> unpack_chunk(std::span<const std::uint8_t> bytes, bool big_endian, Packing packing,
                                const ChunkShape& shape, unsigned channels, unsigned bits, bool floating,
                                unsigned predictor) {
  enum class Mode { None, Horizontal, Float };
  Mode mode;
  std::size_t factor;
  switch (predictor) {
    case 1: mode = Mode::None; factor = 0; break;
    case 2: mode = Mode::Horizontal; factor = 1; break;
    case 34892: mode = Mode::Horizontal; factor = 2; break;
    case 34893: mode = Mode::Horizontal; factor = 4; break;
    case 3: mode = Mode::Float; factor = 1; break;
    case 34894: mode = Mode::Float; factor = 2; break;
    case 34895: mode = Mode::Float; factor = 4; break;
    default: return std::unexpected(RawError::unsupported("predictor " + std::to_string(predictor)));
  }
  if (mode == Mode::Float && !floating) {
    return std::unexpected(RawError::unsupported("floating-point predictor on integer data"));
  }
  if (mode == Mode::Horizontal && floating) {
    return std::unexpected(RawError::unsupported("integer predictor on float data"));
  }
  const std::size_t stride = factor * channels;
  const std::size_t spr = std::size_t{channels} * shape.width;  // samples per stored row
  const std::size_t out_spr = std::size_t{channels} * shape.clipped_width;
  const std::size_t rows = shape.clipped_height;
  const io::ByteOrder order = big_endian ? io::ByteOrder::Big : io::ByteOrder::Little;

  // The bytes of stored row r, cut at the end of the data.
  auto row_bytes = [&](std::size_t r, std::size_t length) -> Bytes {
    const std::uint64_t from = static_cast<std::uint64_t>(r) * length;
    if (from >= bytes.size()) return {};
    return bytes.subspan(from, std::min<std::uint64_t>(length, bytes.size() - from));
  };

  if (floating) {
    const unsigned bps = (bits + 7) / 8;
    F32Samples out(out_spr * rows);
    std::vector<std::uint8_t> row(spr * bps);
    for (std::size_t r = 0; r < rows; ++r) {
      const Bytes in = row_bytes(r, spr * bps);
      std::fill(std::copy(in.begin(), in.end(), row.begin()), row.end(), std::uint8_t{0});
      io::ByteOrder sample_order = order;
      if (mode == Mode::Float) {
        unpack::undo_float_predictor(row, spr, bps, stride);
        sample_order = io::ByteOrder::Big;
      }
      float* o = out.data() + r * out_spr;
      const Bytes stored(row);
      for (std::size_t i = 0; i < out_spr; ++i) {
        if (bps == 2) {
          o[i] = unpack::half_to_float(io::load<std::uint16_t>(stored, 2 * i, sample_order));
        } else if (bps == 3) {
          const std::uint32_t b0 = stored[3 * i], b1 = stored[3 * i + 1], b2 = stored[3 * i + 2];
          o[i] = unpack::fp24_to_float(sample_order == io::ByteOrder::Big ? (b0 << 16) | (b1 << 8) | b2
                                                                          : (b2 << 16) | (b1 << 8) | b0);
        } else {
          o[i] = io::load<float>(stored, 4 * i, sample_order);
        }
      }
    }
    return ChunkPx(std::move(out));
  }

  U16Samples out(out_spr * rows);
  const bool words = bits == 16 || (bits != 8 && packing == Packing::Word16);
  std::size_t stored_row;
  if (bits == 8) {
    stored_row = spr;
  } else if (words) {
    stored_row = 2 * spr;
  } else if (packing == Packing::Words32Msb) {
    stored_row = 4 * ((bits * spr + 31) / 32);
  } else {
    stored_row = (bits * spr + 7) / 8;
  }
  auto unpack_row = [&](std::size_t r) {
    const Bytes in = row_bytes(r, stored_row);
    std::uint16_t* o = out.data() + r * out_spr;
    if (bits == 8) {
      const std::size_t n = std::min(out_spr, in.size());
      std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n), o);
    } else if (words) {
      const std::size_t whole = std::min(out_spr, in.size() / 2);
      for (std::size_t i = 0; i < whole; ++i) o[i] = io::load<std::uint16_t>(in, 2 * i, order);
      if (whole < out_spr && in.size() % 2 == 1) {
        const std::uint8_t last[2] = {in.back(), 0};
        o[whole] = io::load<std::uint16_t>(Bytes(last), 0, order);
      }
    } else {
      const std::span<std::uint16_t> dst(o, out_spr);
      if (packing == Packing::Lsb) {
        unpack::unpack_lsb(in, bits, dst);
      } else if (packing == Packing::Words32Msb) {
        unpack::unpack_words32_msb(in, bits, big_endian, dst);
      } else {
        unpack::unpack_msb(in, bits, dst);
      }
    }
    if (mode == Mode::Horizontal) {
      if (bits == 8) {
        for (std::size_t i = stride; i < out_spr; ++i) o[i] = static_cast<std::uint8_t>(o[i] + o[i - stride]);
      } else {
        for (std::size_t i = stride; i < out_spr; ++i) o[i] = static_cast<std::uint16_t>(o[i] + o[i - stride]);
      }
    }
  };
  // Rows are independent: a large chunk (an image stored as one strip) is
  // unpacked in bands of rows on the pool.
  if (out.size() >= kParallelChunkSamples) {
    base::parallel_ranges(rows, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) unpack_row(r);
    });
  } else {
    for (std::size_t r = 0; r < rows; ++r) unpack_row(r);
  }
  return ChunkPx(std::move(out));
}

}  // namespace osprane::raw::tiffraw
