#include "raw/containers/crx_container.h"

#include <array>
#include <charconv>
#include <new>
#include <string>

#include "base/parallel.h"
#include "io/byte_cursor.h"
#include "raw/codecs/crx/wavelet_plane.h"

namespace osprane::raw::vendor::crx {
namespace {

constexpr std::uint16_t kVersionLossless = 0x100;
constexpr std::uint16_t kVersionAdaptive = 0x200;
constexpr unsigned kPlanes = 4;

// Marker and body length of the three header records of one version.
struct Records {
  std::uint16_t tile_marker, tile_length;
  std::uint16_t plane_marker, plane_length;
  std::uint16_t band_marker, band_length;
};
constexpr Records kRecords100{0xFF01, 8, 0xFF02, 8, 0xFF03, 8};
constexpr Records kRecords200{0xFF11, 16, 0xFF12, 8, 0xFF13, 16};

std::string hex(std::uint32_t value) {
  std::array<char, 16> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
  return "0x" + std::string(digits.data(), end);
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// The end of a range of `length` bytes from `start` when it lies within
// `limit`.
std::optional<std::uint64_t> end_within(std::uint64_t start, std::uint64_t length, std::uint64_t limit) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(start, length, &end) || end > limit) return std::nullopt;
  return end;
}

// Reads the subbands of one plane whose data starts at `at` and must end
// by `plane_end`.
RawResult<Plane> read_plane(Header& header, const Records& records, bool adaptive, unsigned band_count,
                            std::uint64_t& at, std::uint64_t plane_end) {
  Plane plane;
  for (unsigned l = 0; l < band_count; ++l) {
    const auto body = header.marker(records.band_marker, records.band_length);
    if (!body) return std::unexpected(body.error());
    const std::uint32_t size = io::load_be<std::uint32_t>(*body, 0);
    const std::uint32_t flags = io::load_be<std::uint32_t>(*body, 4);
    if (flags >> 28 != l) return std::unexpected(corrupt("band index out of sequence"));
    const auto end = end_within(at, size, plane_end);
    if (!end) return std::unexpected(corrupt("band size exceeds plane"));
    Subband band;
    band.start = at;
    band.end = *end;
    band.partial = (flags >> 27) & 1;
    band.adaptive = adaptive;
    if (adaptive) {
      band.multiplier = flags & 0x7FFFFFF;
      band.base = io::load_be<std::uint32_t>(*body, 8);
      band.padding = io::load_be<std::uint16_t>(*body, 12);
      if (band.padding > 7 || band.padding > size) return std::unexpected(corrupt("invalid band padding"));
      if (io::load_be<std::uint16_t>(*body, 14) != 0) {
        return std::unexpected(RawError::unsupported("Canon CRX adaptive subband reserved field"));
      }
    } else {
      band.q = static_cast<std::uint8_t>((flags >> 19) & 0xFF);
      band.padding = flags & 0x7FFFF;
      if (band.padding > size) return std::unexpected(corrupt("invalid band padding"));
    }
    plane.subbands.push_back(band);
    at = *end;
  }
  if (at != plane_end) return std::unexpected(corrupt("band sizes do not sum to plane size"));
  return plane;
}

RawResult<void> check_limits(const Compression& c) {
  if (c.width >= kMaxEdge + 1 || c.height >= kMaxEdge + 1) return std::unexpected(RawError::limit("CRX image edge"));
  const std::uint64_t samples = std::uint64_t{c.width} * c.height;
  if (samples == 0 || samples > kMaxSamples) return std::unexpected(RawError::limit("CRX image size"));
  return {};
}

// supports, the limits, layout and the coding flags: the checks common to
// decode and validate.
RawResult<std::vector<Tile>> checked_layout(io::Bytes picture, const Compression& c) {
  if (auto ok = supports(c); !ok) return std::unexpected(ok.error());
  if (auto ok = check_limits(c); !ok) return std::unexpected(ok.error());
  auto tiles = layout(picture, c);
  if (!tiles) return tiles;
  if (auto ok = validate_planes(*tiles, c.image_levels); !ok) return std::unexpected(ok.error());
  return tiles;
}

// Places the values of plane p of a tile into the mosaic.
RawResult<void> place(const std::vector<std::int32_t>& values, const Tile& tile, unsigned p, const Compression& c,
                      U16Samples& out) {
  const std::int64_t midpoint = std::int64_t{1} << (c.bits - 1);
  const std::int64_t maximum = (std::int64_t{1} << c.bits) - 1;
  const bool clamp = c.image_levels == 3;
  const std::size_t plane_width = tile.width / 2;
  const std::size_t row0 = tile.y + p / 2;
  const std::size_t col0 = tile.x + p % 2;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::int64_t v = std::int64_t{values[i]} + midpoint;
    if (v < INT32_MIN || v > INT32_MAX) return std::unexpected(corrupt("decoded sample outside its bit depth"));
    if (clamp) {
      v = v < 0 ? 0 : (v > maximum ? maximum : v);
    } else if (v < 0 || v > 65535 || v > maximum) {
      return std::unexpected(corrupt("decoded sample outside its bit depth"));
    }
    const std::size_t row = row0 + 2 * (i / plane_width);
    const std::size_t col = col0 + 2 * (i % plane_width);
    if (row >= c.height || col >= c.width) return std::unexpected(corrupt("tile writes outside image"));
    out[row * c.width + col] = static_cast<std::uint16_t>(v);
  }
  return {};
}

}  // namespace

RawResult<io::Bytes> Header::marker(std::uint16_t marker, std::uint16_t length) {
  std::uint64_t after = 0;
  if (__builtin_add_overflow(pos_, std::uint64_t{4}, &after)) return std::unexpected(RawError::limit("CRX header offset"));
  io::ByteCursor cursor(area_, io::ByteOrder::Big);
  if (area_.size() - std::min<std::uint64_t>(pos_, area_.size()) < 2) {
    return std::unexpected(corrupt("truncated header field"));
  }
  const std::uint16_t found = *cursor.at<std::uint16_t>(pos_);
  if (found == static_cast<std::uint16_t>(marker + 0x10)) {
    return std::unexpected(RawError::unsupported("Canon CRX ff11/ff12/ff13 marker family"));
  }
  if (found != marker) return std::unexpected(corrupt("unexpected tile/plane/band marker"));
  if (area_.size() - pos_ < 4) return std::unexpected(corrupt("truncated header field"));
  const std::uint16_t found_length = *cursor.at<std::uint16_t>(pos_ + 2);
  if (found_length != length) {
    return std::unexpected(RawError::unsupported("Canon CRX marker " + hex(found) + " header length " +
                                                 std::to_string(found_length)));
  }
  const auto body = cursor.bytes_at(after, found_length);
  if (!body) return std::unexpected(corrupt("truncated marker header"));
  pos_ = after + found_length;
  return *body;
}

RawResult<io::Bytes> band_stream(io::Bytes picture, const Subband& band) {
  if (band.padding > band.end || band.end - band.padding < band.start) {
    return std::unexpected(corrupt("band padding exceeds its size"));
  }
  const std::uint64_t end = band.end - band.padding;
  if (end > picture.size()) return std::unexpected(corrupt("band data outside sample"));
  return picture.subspan(band.start, end - band.start);
}

RawResult<void> supports(const Compression& c) {
  if ((c.version != kVersionLossless && c.version != kVersionAdaptive) || c.encoding != 0 || c.planes != kPlanes ||
      c.cfa_layout >= 4 || (c.image_levels != 0 && c.image_levels != 3)) {
    return std::unexpected(RawError::unsupported("Canon CRX version " + hex(c.version) + ", encoding " +
                                                 std::to_string(c.encoding) + ", " + std::to_string(c.planes) +
                                                 " planes, " + std::to_string(c.image_levels) + " wavelet levels"));
  }
  if (c.bits < 8 || c.bits > 16) {
    return std::unexpected(RawError::unsupported("Canon CRX " + std::to_string(c.bits) + "-bit samples"));
  }
  if (c.image_levels == 3 && c.tile_height != c.height) {
    return std::unexpected(RawError::unsupported("Canon CRX C-RAW with vertical tiles"));
  }
  if (c.version == kVersionAdaptive && (c.image_levels != 3 || c.bits != 14 || c.tile_width != c.width)) {
    return std::unexpected(
        RawError::unsupported("Canon CRX version 0x200 requires a single-tile 14-bit Bayer C-RAW image"));
  }
  if (c.median_bits) return std::unexpected(RawError::unsupported("Canon CRX extended median-bit-depth header"));
  return {};
}

RawResult<std::vector<Tile>> layout(io::Bytes picture, const Compression& c) {
  const std::uint64_t w = c.width, h = c.height, tw = c.tile_width, th = c.tile_height;
  if (w == 0 || h == 0 || tw == 0 || th == 0 || tw > w || th > h || w % 2 || h % 2 || tw % 2 || th % 2) {
    return std::unexpected(corrupt("invalid Bayer tile dimensions"));
  }
  const std::uint64_t across = ceil_div(w, tw);
  const std::uint64_t down = ceil_div(h, th);
  if (across * down > kMaxTiles) return std::unexpected(RawError::limit("CRX tile count"));
  if (c.header_size > kMaxHeaderSize) return std::unexpected(RawError::limit("CRX header size"));
  if (picture.size() < c.header_size) return std::unexpected(corrupt("truncated tile headers"));

  const bool adaptive = c.version == kVersionAdaptive;
  const Records& records = adaptive ? kRecords200 : kRecords100;
  const unsigned band_count = 3u * c.image_levels + 1;
  Header header(picture.first(c.header_size));
  std::vector<Tile> tiles;
  std::uint64_t offset = c.header_size;
  for (std::uint64_t i = 0; i < across * down; ++i) {
    const auto body = header.marker(records.tile_marker, records.tile_length);
    if (!body) return std::unexpected(body.error());
    const std::uint32_t size = io::load_be<std::uint32_t>(*body, 0);
    if (io::load_be<std::uint16_t>(*body, 4) != i) return std::unexpected(corrupt("tile index out of sequence"));
    const auto tile_end = end_within(offset, size, picture.size());
    if (!tile_end) return std::unexpected(corrupt("tile data outside sample"));
    Tile tile;
    tile.x = static_cast<std::size_t>(tw * (i % across));
    tile.y = static_cast<std::size_t>(th * (i / across));
    tile.width = static_cast<std::size_t>(std::min(w - tile.x, tw));
    tile.height = static_cast<std::size_t>(std::min(h - tile.y, th));
    std::uint64_t at = offset;
    if (adaptive) {
      const std::uint32_t qp_size = io::load_be<std::uint32_t>(*body, 8);
      const std::uint16_t qp_padding = io::load_be<std::uint16_t>(*body, 12);
      if ((*body)[6] != 0x40 || (*body)[7] != 0x00 || qp_size == 0 || qp_padding >= 8 ||
          io::load_be<std::uint16_t>(*body, 14) != 0) {
        return std::unexpected(RawError::unsupported("Canon CRX adaptive quantization tile header"));
      }
      const auto qp_end = end_within(at, qp_size, *tile_end);
      if (!qp_end) return std::unexpected(corrupt("QP data outside tile"));
      tile.qp = ByteRange{at, *qp_end};
      const auto padded = end_within(*qp_end, qp_padding, *tile_end);
      if (!padded) return std::unexpected(corrupt("QP padding outside tile"));
      at = *padded;
    }
    for (unsigned k = 0; k < kPlanes; ++k) {
      const auto plane_body = header.marker(records.plane_marker, records.plane_length);
      if (!plane_body) return std::unexpected(plane_body.error());
      const std::uint32_t plane_size = io::load_be<std::uint32_t>(*plane_body, 0);
      const std::uint32_t flags = io::load_be<std::uint32_t>(*plane_body, 4);
      if (flags >> 28 != k) return std::unexpected(corrupt("plane index out of sequence"));
      const auto plane_end = end_within(at, plane_size, *tile_end);
      if (!plane_end) return std::unexpected(corrupt("plane size exceeds tile"));
      auto plane = read_plane(header, records, adaptive, band_count, at, *plane_end);
      if (!plane) return std::unexpected(plane.error());
      plane->coded = (flags >> 27) & 1;
      plane->reserved = static_cast<std::uint8_t>((flags >> 25) & 3);
      tile.planes.push_back(std::move(*plane));
    }
    if (at != *tile_end) return std::unexpected(corrupt("plane sizes do not sum to tile size"));
    tiles.push_back(std::move(tile));
    offset = *tile_end;
  }
  for (std::uint64_t p = header.position(); p < c.header_size; ++p) {
    if (picture[p] != 0) return std::unexpected(corrupt("unexpected bytes after tile headers"));
  }
  if (offset != picture.size()) return std::unexpected(corrupt("tile sizes do not cover the sample"));
  return tiles;
}

RawResult<void> validate_planes(const std::vector<Tile>& tiles, unsigned levels) {
  const std::size_t band_count = 3 * std::size_t{levels} + 1;
  for (const Tile& tile : tiles) {
    for (const Plane& plane : tile.planes) {
      if (!plane.coded || plane.reserved != 0 || plane.subbands.size() != band_count) {
        return std::unexpected(RawError::unsupported("Canon CRX plane coding flags"));
      }
      for (const Subband& band : plane.subbands) {
        if (band.partial) return std::unexpected(RawError::unsupported("Canon CRX partial subband coding"));
      }
      if (levels != 3) continue;
      for (std::size_t i = 0; i < plane.subbands.size(); ++i) {
        const Subband& band = plane.subbands[i];
        if (!band.adaptive && (band.q < 4 || band.q > 44)) {
          return std::unexpected(RawError::unsupported("Canon CRX quantization value " + std::to_string(band.q)));
        }
        if (band.adaptive && i <= 3 && band.multiplier != 0) {
          return std::unexpected(RawError::unsupported("Canon CRX adaptive quantization subband parameters"));
        }
      }
    }
  }
  return {};
}

RawResult<std::vector<std::int32_t>> decode_plane(const Compression& c, io::Bytes picture, const Tile& tile,
                                                  std::size_t image_width, const std::optional<QpMap>& qp,
                                                  unsigned plane_index, const Plane& plane) {
  RawResult<std::vector<std::int32_t>> values;
  if (c.image_levels == 0) {
    if (plane.subbands.empty()) return std::unexpected(corrupt("missing lossless band"));
    const auto stream = band_stream(picture, plane.subbands.front());
    if (!stream) return std::unexpected(stream.error());
    values = lossless_plane(*stream, tile.width / 2, tile.height / 2);
  } else {
    const bool left = tile.x != 0;
    const bool right = tile.x + tile.width < image_width;
    values = wavelet_plane(plane.subbands, picture, tile.width / 2, tile.height / 2, left, right, qp);
  }
  if (!values) {
    return std::unexpected(RawError::corrupt("Canon CRX tile (" + std::to_string(tile.x) + ", " +
                                             std::to_string(tile.y) + "), plane " + std::to_string(plane_index) +
                                             ": " + values.error().message()));
  }
  return values;
}

RawResult<U16Samples> decode(io::Bytes picture, const Compression& c) {
  auto tiles = checked_layout(picture, c);
  if (!tiles) return std::unexpected(tiles.error());

  U16Samples out;
  bool reserved = false;
  for (const Tile& tile : *tiles) {
    const auto qp = tile_qp(picture, tile);
    if (!qp) return std::unexpected(qp.error());
    std::vector<std::optional<RawResult<std::vector<std::int32_t>>>> results(tile.planes.size());
    base::parallel_ranges(tile.planes.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) {
        results[p] = decode_plane(c, picture, tile, c.width, *qp, static_cast<unsigned>(p), tile.planes[p]);
      }
    });
    for (std::size_t p = 0; p < results.size(); ++p) {
      if (!*results[p]) return std::unexpected(results[p]->error());
      if (!reserved) {
        try {
          out = U16Samples(std::size_t{c.width} * c.height);
        } catch (const std::bad_alloc&) {
          return std::unexpected(RawError::limit("CRX sample allocation"));
        }
        reserved = true;
      }
      if (auto ok = place(**results[p], tile, static_cast<unsigned>(p), c, out); !ok) {
        return std::unexpected(ok.error());
      }
    }
  }
  return out;
}

RawResult<void> validate(io::Bytes picture, const Compression& c) {
  const auto tiles = checked_layout(picture, c);
  if (!tiles) return std::unexpected(tiles.error());
  for (const Tile& tile : *tiles) {
    if (const auto qp = tile_qp(picture, tile); !qp) return std::unexpected(qp.error());
  }
  return {};
}

RawResult<std::vector<ByteRange>> header_ranges(io::Bytes picture, const Compression& c) {
  const auto tiles = layout(picture, c);
  if (!tiles) return std::unexpected(tiles.error());
  std::vector<ByteRange> ranges{{0, c.header_size}};
  for (const Tile& tile : *tiles) {
    if (tile.qp) ranges.push_back(*tile.qp);
  }
  return ranges;
}

}  // namespace osprane::raw::vendor::crx
