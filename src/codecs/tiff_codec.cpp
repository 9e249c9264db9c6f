#include "codecs/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codecs/internal/side_data.h"
#include "codecs/internal/tiff_memory.h"

namespace osprane::codecs::tiff_codec {

namespace {

// Bytes the decoder may spend on the sample array per allowed pixel, and
// the most libtiff may allocate at once (tag values, strip buffers).
constexpr std::uint64_t DECODE_BYTES_PER_PIXEL = 32;
constexpr tmsize_t MAX_SINGLE_ALLOCATION = 128 << 20;
// The largest tile side accepted beyond the image's own size: writers use
// fixed tiles up to this over images smaller than one tile.
constexpr std::uint64_t MAX_OVERHANG_TILE = 4096;

struct Handle {
  internal::TiffMemoryFile source;
  TIFF* tif = nullptr;
  ~Handle() {
    if (tif) TIFFClose(tif);
  }
};

Error decoder_error(const internal::TiffMemoryFile& s, std::string_view fallback) {
  return err(s.error.empty() ? std::string(fallback) : s.error);
}

std::expected<void, Error> open(Handle& h, io::Bytes bytes) {
  h.source.data = bytes;
  h.tif = internal::open_tiff_memory(h.source, "r", MAX_SINGLE_ALLOCATION);
  if (!h.tif) return std::unexpected(decoder_error(h.source, "not a readable TIFF file"));
  return {};
}

template <class T>
std::optional<T> field(TIFF* tif, ttag_t tag) {
  T v{};
  if (TIFFGetField(tif, tag, &v) != 1) return std::nullopt;
  return v;
}

// A tag holding bytes (ICC profile, XMP packet) as libtiff stores them.
std::optional<Bytes> tag_bytes(TIFF* tif, ttag_t tag) {
  std::uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, tag, &count, &data) != 1 || !data) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(data);
  return Bytes(p, p + count);
}

enum class Class { Gray, Rgb, Palette, Cmyk };

// What the first directory describes, checked against the refusals that
// both the decoding and the header path make.
struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t photometric = 0;
  std::uint16_t spp = 1;
  std::uint16_t bits = 1;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t compression = COMPRESSION_NONE;
  bool planar = false;
  Class cls = Class::Gray;
  std::uint32_t colours = 1;
};

std::expected<Layout, Error> read_layout(TIFF* tif, std::uint64_t max_pixels) {
  Layout l;
  l.width = field<std::uint32_t>(tif, TIFFTAG_IMAGEWIDTH).value_or(0);
  l.height = field<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH).value_or(0);
  if (auto ok = convert::check_size(Format::Tiff, l.width, l.height, max_pixels); !ok) return std::unexpected(ok.error());
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sample_format);
  l.compression = field<std::uint16_t>(tif, TIFFTAG_COMPRESSION).value_or(COMPRESSION_NONE);
  l.planar = field<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG).value_or(PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE;
  auto photometric = field<std::uint16_t>(tif, TIFFTAG_PHOTOMETRIC);
  l.photometric = photometric.value_or(l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  if (l.spp == 0) return std::unexpected(Error::unsupported(Format::Tiff, "colour type"));
  auto multiband = [&] {
    l.cls = l.spp >= 3 ? Class::Rgb : Class::Gray;
    l.colours = l.spp >= 3 ? 3 : 1;
  };
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: l.cls = Class::Gray; l.colours = 1; break;
    case PHOTOMETRIC_RGB: multiband(); break;
    case PHOTOMETRIC_PALETTE:
      l.cls = Class::Palette;
      l.colours = 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (l.spp >= 4) {
        l.cls = Class::Cmyk;
        l.colours = 4;
      } else {
        multiband();
      }
      break;
    case PHOTOMETRIC_YCBCR:
      if (l.compression != COMPRESSION_JPEG) return std::unexpected(Error::unsupported(Format::Tiff, "uncompressed YCbCr TIFF"));
      l.cls = Class::Rgb;
      l.colours = 3;
      break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return std::unexpected(Error::unsupported(Format::Tiff, "CIE L*a*b* TIFF"));
    default: multiband(); break;
  }
  if (l.planar && l.bits < 8 && l.spp >= 2)
    return std::unexpected(Error::unsupported(Format::Tiff, "planar TIFF with samples narrower than a byte"));
  return l;
}

// Every chunk (strip or tile) is checked against the file before any buffer
// is sized from the declared geometry, so that a small file declaring a huge
// image is refused without claiming the memory first.
// Where the strips or tiles lie: offsets and byte counts, one per chunk.
struct Chunks {
  std::span<const std::uint64_t> offsets;
  std::span<const std::uint64_t> counts;
  bool tiled = false;
};

std::expected<Chunks, Error> chunks(TIFF* tif) {
  Chunks c;
  c.tiled = TIFFIsTiled(tif);
  const std::uint64_t* offsets = nullptr;
  const std::uint64_t* counts = nullptr;
  if (TIFFGetField(tif, c.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
      TIFFGetField(tif, c.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || !offsets ||
      !counts)
    return std::unexpected(err("no image data"));
  const std::uint32_t n = c.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  c.offsets = {offsets, n};
  c.counts = {counts, n};
  return c;
}

// The most bytes one stored byte can decode to, for the compressions
// whose streams have a known ceiling (a PackBits run gives 128 bytes for 2,
// a deflate stream about 1,032 for 1, an LZW stream with 12-bit codes under
// 2,000 for 1); nothing for the others.
std::optional<std::uint64_t> expansion_ceiling(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1100;
    case COMPRESSION_LZW: return 2048;
    default: return std::nullopt;
  }
}

// Every chunk must lie inside the file and hold at least the bytes its
// decoded size needs (`decoded_bytes(i)`) at its compression's ceiling.
template <class DecodedBytes>
std::expected<void, Error> check_chunks(Handle& h, const Layout& l, DecodedBytes decoded_bytes) {
  auto c = chunks(h.tif);
  if (!c) return std::unexpected(c.error());
  const auto ceiling = expansion_ceiling(l.compression);
  for (std::size_t i = 0; i < c->offsets.size(); ++i) {
    if (!io::fits(h.source.data.size(), c->offsets[i], c->counts[i]))
      return std::unexpected(err("truncated: image data past the end of the file"));
    if (ceiling && c->counts[i] < (decoded_bytes(i) + *ceiling - 1) / *ceiling)
      return std::unexpected(err(c->tiled ? "cannot read a tile" : "cannot read a strip"));
  }
  return {};
}

// Grows `out` to `size` bytes inside its reserved capacity, so that only
// the part a chunk is about to fill is ever touched.
void grow_to(convert::Samples<std::uint8_t>& out, std::uint64_t size) {
  if (size > out.size()) out.resize(static_cast<std::size_t>(size));
}

// Every sample of the image as libtiff delivers it: per plane, rows of
// ceil(width × samples × bits / 8) bytes.
std::expected<convert::Samples<std::uint8_t>, Error> read_samples(Handle& h, const Layout& l, std::uint64_t row_bytes,
                                                             std::uint32_t planes, std::uint64_t limit) {
  TIFF* tif = h.tif;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(row_bytes, std::uint64_t{l.height} * planes, &total) || total > limit ||
      total > std::numeric_limits<std::size_t>::max())
    return std::unexpected(err("image data above the memory limit"));
  const std::uint64_t plane_bytes = row_bytes * l.height;
  const std::uint32_t spp_in_plane = l.planar ? 1 : l.spp;
  // Reserved, not filled: the buffer grows chunk by chunk as the data
  // arrives, so a file that runs out early is refused having claimed
  // memory in proportion to what it held.
  convert::Samples<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(total));
  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return std::unexpected(err("zero tile size"));
    // A tile may overhang the image, but never by more than a whole tile of
    // the largest usual size: the tile buffer is sized from these tags.
    if (std::uint64_t{tw} > std::max<std::uint64_t>(l.width, MAX_OVERHANG_TILE) ||
        std::uint64_t{th} > std::max<std::uint64_t>(l.height, MAX_OVERHANG_TILE))
      return std::unexpected(err("bad tile size"));
    const tmsize_t tile_size = TIFFTileSize(tif);
    const std::uint64_t tile_row = (std::uint64_t{tw} * spp_in_plane * l.bits + 7) / 8;
    if (tile_size <= 0 || static_cast<std::uint64_t>(tile_size) < tile_row * th)
      return std::unexpected(decoder_error(h.source, "bad tile size"));
    if (auto ok = check_chunks(h, l, [&](std::size_t) { return static_cast<std::uint64_t>(tile_size); }); !ok)
      return std::unexpected(ok.error());
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    for (std::uint32_t p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < l.height; y += th) {
        const std::uint32_t band = std::min(th, l.height - y);
        grow_to(out, p * plane_bytes + (std::uint64_t{y} + band) * row_bytes);
        for (std::uint32_t x = 0; x < l.width; x += tw) {
          const ttile_t index = TIFFComputeTile(tif, x, y, 0, static_cast<tsample_t>(p));
          if (TIFFReadEncodedTile(tif, index, tile.data(), tile_size) < 0)
            return std::unexpected(decoder_error(h.source, "cannot read a tile"));
          const std::uint64_t col_byte = std::uint64_t{x} * spp_in_plane * l.bits / 8;
          const std::uint64_t cols = std::min<std::uint64_t>(tw, l.width - x);
          const std::uint64_t copy = (cols * spp_in_plane * l.bits + 7) / 8;
          for (std::uint32_t r = 0; r < band; ++r)
            std::memcpy(out.data() + p * plane_bytes + (y + r) * row_bytes + col_byte, tile.data() + r * tile_row, copy);
        }
      }
  } else {
    std::uint32_t rps = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > l.height) rps = l.height;
    const std::uint32_t strips = (l.height + rps - 1) / rps;
    const auto strip_bytes = [&](std::size_t i) {
      const std::uint64_t first = (i % strips) * std::uint64_t{rps};
      return std::min<std::uint64_t>(rps, l.height - first) * row_bytes;
    };
    if (auto ok = check_chunks(h, l, strip_bytes); !ok) return std::unexpected(ok.error());
    for (std::uint32_t p = 0; p < planes; ++p)
      for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t rows = std::min(rps, l.height - s * rps);
        const std::uint64_t at = p * plane_bytes + std::uint64_t{s} * rps * row_bytes;
        grow_to(out, at + rows * row_bytes);
        if (TIFFReadEncodedStrip(tif, p * strips + s, out.data() + at, static_cast<tmsize_t>(rows * row_bytes)) < 0)
          return std::unexpected(decoder_error(h.source, "cannot read a strip"));
      }
  }
  grow_to(out, total);
  return out;
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1F;
  std::uint32_t mant = h & 0x3FF;
  std::uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      int e = -1;
      do {
        ++e;
        mant <<= 1;
      } while (!(mant & 0x400));
      bits = sign | std::uint32_t(127 - 15 - e) << 23 | (mant & 0x3FF) << 13;
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | mant << 13;
  } else {
    bits = sign | (exp + 127 - 15) << 23 | mant << 13;
  }
  return std::bit_cast<float>(bits);
}

// The i-th sample of type T in the machine-order samples libtiff delivered.
template <class T>
T sample_at(io::Bytes data, std::size_t i) {
  return io::load<T>(data, i * sizeof(T), io::NATIVE_ORDER);
}

// The delivered samples reduced to one of the three kept forms.
std::expected<convert::Buf, Error> reduce(convert::Samples<std::uint8_t> data, const Layout& l, std::uint64_t width,
                                          std::uint64_t rows, std::uint32_t spp_in_row, bool palette) {
  const std::uint16_t b = l.bits;
  const std::size_t n = data.size();
  if (l.sample_format == SAMPLEFORMAT_IEEEFP) {
    convert::Samples<float> out;
    if (b == 16) {
      out.resize(n / 2);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = half_to_float(sample_at<std::uint16_t>(data, i));
    } else if (b == 32) {
      out.resize(n / 4);
      std::memcpy(out.data(), data.data(), out.size() * 4);
    } else if (b == 64) {
      out.resize(n / 8);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(sample_at<double>(data, i));
    } else {
      return std::unexpected(Error::unsupported(Format::Tiff, "floating-point sample depth"));
    }
    return out;
  }
  const bool is_signed = l.sample_format == SAMPLEFORMAT_INT;
  if (is_signed) {
    if (b == 8) {
      for (auto& v : data) v = static_cast<std::uint8_t>(std::max<int>(static_cast<std::int8_t>(v), 0) * 2);
      return data;
    }
    convert::Samples<std::uint16_t> out;
    if (b == 16) {
      out.resize(n / 2);
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint16_t>(std::max<int>(sample_at<std::int16_t>(data, i), 0) * 2);
    } else if (b == 32) {
      out.resize(n / 4);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const auto v = sample_at<std::int32_t>(data, i);
        out[i] = v <= 0 ? 0 : static_cast<std::uint16_t>(v >> 15);
      }
    } else if (b == 64) {
      out.resize(n / 8);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const auto v = sample_at<std::int64_t>(data, i);
        out[i] = v <= 0 ? 0 : static_cast<std::uint16_t>(v >> 47);
      }
    } else {
      return std::unexpected(Error::unsupported(Format::Tiff, "signed sample depth"));
    }
    return out;
  }
  switch (b) {
    case 8: return data;
    case 1: case 2: case 4: {
      auto out = unpack(data, width, rows, spp_in_row, b, palette);
      if (!out) return std::unexpected(out.error());
      return std::move(*out);
    }
    case 3: case 5: case 6: case 7:
      return std::unexpected(Error::unsupported(Format::Tiff, "TIFF samples of 3, 5, 6 or 7 bits"));
    case 16: {
      convert::Samples<std::uint16_t> out(n / 2);
      std::memcpy(out.data(), data.data(), out.size() * 2);
      return out;
    }
    case 32: {
      convert::Samples<std::uint16_t> out(n / 4);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint16_t>(sample_at<std::uint32_t>(data, i) >> 16);
      return out;
    }
    case 64: {
      convert::Samples<std::uint16_t> out(n / 8);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint16_t>(sample_at<std::uint64_t>(data, i) >> 48);
      return out;
    }
    default:
      break;
  }
  if (b > 8 && b < 16) {
    // Packed 9- to 15-bit samples (12-bit scanner and camera files): unpacked
    // most significant bit first and scaled to the full 16-bit range, as the
    // narrow depths are scaled to the full 8-bit range.
    const std::uint64_t per_row = width * spp_in_row;
    const std::uint64_t row_bytes = (per_row * b + 7) / 8;
    if (row_bytes == 0 || n / row_bytes < rows) return std::unexpected(err("sample buffer too short"));
    convert::Samples<std::uint16_t> out(static_cast<std::size_t>(per_row * rows));
    const std::uint32_t max = (1u << b) - 1;
    for (std::uint64_t r = 0; r < rows; ++r) {
      const std::uint8_t* src = data.data() + r * row_bytes;
      std::uint64_t bit = 0;
      for (std::uint64_t i = 0; i < per_row; ++i) {
        std::uint32_t v = 0;
        for (int k = 0; k < b; ++k, ++bit) v = (v << 1) | ((src[bit >> 3] >> (7 - (bit & 7))) & 1);
        out[r * per_row + i] = palette ? static_cast<std::uint16_t>(v) : static_cast<std::uint16_t>((v * 65535u + max / 2) / max);
      }
    }
    return out;
  }
  return std::unexpected(Error::unsupported(Format::Tiff, "sample depth"));
}

template <class T>
void invert(convert::Samples<T>& v, T top) {
  for (auto& x : v) x = static_cast<T>(top - x);
}

std::expected<convert::Buf, Error> expand_palette(TIFF* tif, const convert::Buf& index, std::uint16_t bits,
                                                  std::uint64_t pixels) {
  std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 1 || !r || !g || !b)
    return std::unexpected(err("palette image without ColorMap"));
  // libtiff keeps exactly 2^bits entries per channel.
  const std::uint64_t n = std::uint64_t{1} << std::min<std::uint16_t>(bits, 16);
  convert::Samples<std::uint16_t> out;
  auto emit = [&](std::uint64_t count, auto at) {
    out.resize(static_cast<std::size_t>(count * 3));
    for (std::uint64_t p = 0; p < count; ++p) {
      const std::uint64_t i = std::min<std::uint64_t>(at(p), n - 1);
      out[p * 3] = r[i];
      out[p * 3 + 1] = g[i];
      out[p * 3 + 2] = b[i];
    }
  };
  if (const auto* u8 = std::get_if<convert::Samples<std::uint8_t>>(&index)) {
    emit(std::min<std::uint64_t>(pixels, u8->size()), [&](std::uint64_t p) { return (*u8)[p]; });
  } else if (const auto* u16 = std::get_if<convert::Samples<std::uint16_t>>(&index)) {
    emit(std::min<std::uint64_t>(pixels, u16->size()), [&](std::uint64_t p) { return (*u16)[p]; });
  } else {
    return std::unexpected(err("float palette"));
  }
  return out;
}

}  // namespace

Error err(std::string_view text) { return Error::malformed(Format::Tiff, std::string(text)); }

std::expected<convert::Samples<std::uint8_t>, Error> unpack(io::Bytes data, std::uint64_t width, std::uint64_t rows,
                                                       std::uint32_t samples_per_pixel, std::uint32_t bits,
                                                       bool palette) {
  if (bits != 1 && bits != 2 && bits != 4)
    return std::unexpected(Error::unsupported(Format::Tiff, "TIFF samples of 3, 5, 6 or 7 bits"));
  const std::uint64_t s = width * samples_per_pixel;
  const std::uint64_t b = (s * bits + 7) / 8;
  if (s * bits == 0 || data.size() / b < rows) return std::unexpected(err("sample buffer too short"));
  convert::Samples<std::uint8_t> out(static_cast<std::size_t>(s * rows));
  const std::uint8_t scale = palette ? 1 : static_cast<std::uint8_t>(255 / ((1u << bits) - 1));
  const std::uint8_t mask = static_cast<std::uint8_t>((1u << bits) - 1);
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint8_t* src = data.data() + r * b;
    std::uint8_t* dst = out.data() + r * s;
    for (std::uint64_t i = 0; i < s; ++i) {
      const std::uint64_t bit = i * bits;
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit & 7);
      dst[i] = static_cast<std::uint8_t>(((src[bit >> 3] >> shift) & mask) * scale);
    }
  }
  return out;
}

convert::Buf interleave(convert::Buf buffer, std::uint64_t pixels, std::uint32_t channels) {
  return std::visit(
      [&](auto& v) -> convert::Buf {
        if (v.size() < pixels * channels) return std::move(v);
        std::remove_reference_t<decltype(v)> out(static_cast<std::size_t>(pixels * channels));
        for (std::uint32_t c = 0; c < channels; ++c)
          for (std::uint64_t p = 0; p < pixels; ++p) out[p * channels + c] = v[c * pixels + p];
        return out;
      },
      buffer);
}

convert::Buf select_channels(convert::Buf buffer, std::uint64_t pixels, std::uint32_t stride, std::uint32_t keep) {
  return std::visit(
      [&](auto& v) -> convert::Buf {
        if (v.size() < pixels * stride) return std::move(v);
        std::remove_reference_t<decltype(v)> out(static_cast<std::size_t>(pixels * keep));
        for (std::uint64_t p = 0; p < pixels; ++p)
          for (std::uint32_t c = 0; c < keep; ++c) out[p * keep + c] = v[p * stride + c];
        return out;
      },
      buffer);
}

std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options) {
  Handle h;
  if (auto ok = open(h, bytes); !ok) return std::unexpected(ok.error());
  auto layout = read_layout(h.tif, options.max_pixels);
  if (!layout) return std::unexpected(layout.error());
  const Layout& l = *layout;

  convert::Meta meta;
  meta.icc = tag_bytes(h.tif, TIFFTAG_ICCPROFILE);
  if (auto xmp = tag_bytes(h.tif, TIFFTAG_XMLPACKET)) meta.xmp = side_data::xmp_text(*xmp);
  if (auto o = field<std::uint16_t>(h.tif, TIFFTAG_ORIENTATION)) meta.orientation = *o;
  bool premultiplied = false;
  {
    std::uint16_t count = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(h.tif, TIFFTAG_EXTRASAMPLES, &count, &extra) == 1 && count > 0 && extra)
      premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(h.tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

  const bool palette = l.cls == Class::Palette;
  const bool alpha = !palette && l.spp > l.colours;
  const std::uint32_t planes = l.planar ? l.spp : 1;
  const std::uint32_t spp_in_row = l.planar ? 1 : l.spp;
  const std::uint64_t row_bytes = (std::uint64_t{l.width} * spp_in_row * l.bits + 7) / 8;
  const std::uint64_t limit = options.max_pixels > std::numeric_limits<std::uint64_t>::max() / DECODE_BYTES_PER_PIXEL
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : options.max_pixels * DECODE_BYTES_PER_PIXEL;
  auto data = read_samples(h, l, row_bytes, planes, limit);
  if (!data) return std::unexpected(data.error());
  const std::uint64_t pixels = std::uint64_t{l.width} * l.height;
  auto buf = reduce(std::move(*data), l, l.width, std::uint64_t{l.height} * planes, spp_in_row, palette);
  if (!buf) return std::unexpected(buf.error());
  if (l.photometric == PHOTOMETRIC_MINISWHITE) {
    // White-is-zero grey: brought to the usual sense, black at 0.
    if (auto* v8 = std::get_if<convert::Samples<std::uint8_t>>(&*buf)) invert<std::uint8_t>(*v8, 255);
    if (auto* v16 = std::get_if<convert::Samples<std::uint16_t>>(&*buf)) invert<std::uint16_t>(*v16, 65535);
  }
  if (l.planar && l.spp >= 2) *buf = interleave(std::move(*buf), pixels, l.spp);

  convert::Raw raw;
  raw.width = l.width;
  raw.height = l.height;
  raw.bits = static_cast<std::uint8_t>(std::min<std::uint16_t>(l.bits, 255));
  if (palette) {
    auto rgb = expand_palette(h.tif, *buf, l.bits, pixels);
    if (!rgb) return std::unexpected(rgb.error());
    raw.buf = std::move(*rgb);
    raw.layout = SampleLayout::Rgb;
  } else {
    const std::uint32_t keep = l.colours + (alpha ? 1 : 0);
    if (keep != l.spp) *buf = select_channels(std::move(*buf), pixels, l.spp, keep);
    raw.buf = std::move(*buf);
    raw.layout = l.cls == Class::Cmyk ? SampleLayout::Cmyk : l.colours == 1 ? SampleLayout::Gray : SampleLayout::Rgb;
    raw.has_alpha = alpha;
    raw.premultiplied = alpha && premultiplied;
  }
  TIFFClose(h.tif);
  h.tif = nullptr;
  return convert::finish(Format::Tiff, std::move(raw), std::move(meta), l.width, l.height, options);
}

std::expected<HeaderFacts, Error> header(io::Bytes bytes) {
  Handle h;
  if (auto ok = open(h, bytes); !ok) return std::unexpected(ok.error());
  auto layout = read_layout(h.tif, HEADER_MAX_PIXELS);
  if (!layout) return std::unexpected(layout.error());
  if (auto c = field<std::uint16_t>(h.tif, TIFFTAG_COMPRESSION)) {
    switch (*c) {
      case COMPRESSION_NONE: case COMPRESSION_CCITTFAX4: case COMPRESSION_LZW: case COMPRESSION_JPEG:
      case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_PACKBITS: case COMPRESSION_DEFLATE: break;
      default: return std::unexpected(Error::unsupported(Format::Tiff, "compression method"));
    }
  }
  auto c = chunks(h.tif);
  if (!c) return std::unexpected(c.error());
  if (c->offsets.empty()) return std::unexpected(err("truncated: image data past the end of the file"));
  for (std::size_t i = 0; i < c->offsets.size(); ++i)
    if (c->counts[i] != 0 && c->offsets[i] >= bytes.size())
      return std::unexpected(err("truncated: image data past the end of the file"));
  std::uint16_t orientation = 1;
  if (auto o = field<std::uint16_t>(h.tif, TIFFTAG_ORIENTATION); o && *o >= 1 && *o <= 8) orientation = *o;
  return HeaderFacts{layout->width, layout->height, orientation};
}

}  // namespace osprane::codecs::tiff_codec
