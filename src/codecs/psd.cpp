#include "codecs/psd.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "codecs/convert.h"
#include "codecs/exif.h"
#include "codecs/internal/side_data.h"
#include "io/byte_cursor.h"
#include "io/checked_cursor.h"

namespace osprane::codecs::psd {

namespace {

// Limits of the format itself: Photoshop writes at most 56 channels.
constexpr std::uint16_t MAX_CHANNELS = 56;
// An indexed image's colour mode data: 256 reds, 256 greens, 256 blues.
constexpr std::size_t PALETTE_BYTES = 768;

constexpr std::uint16_t RES_ICC = 1039;
constexpr std::uint16_t RES_EXIF = 1058;
constexpr std::uint16_t RES_XMP = 1060;

Error truncated() { return err("truncated"); }

// The big-endian reader over the whole file; every read past the end is
// the "truncated" error.
using Rd = io::CheckedCursor<Error>;
Rd reader_of(io::Bytes bytes) { return Rd(io::ByteCursor(bytes, io::ByteOrder::Big), truncated()); }

enum class Mode : std::uint16_t { Bitmap = 0, Gray = 1, Indexed = 2, Rgb = 3, Cmyk = 4, Multichannel = 7, Duotone = 8, Lab = 9 };

// Everything before the image data, checked.
struct Front {
  bool psb = false;
  std::uint16_t channels = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t depth = 0;
  Mode mode = Mode::Gray;
  io::Bytes colour_data;
  io::Bytes resources;
  bool merged_alpha = false;
  std::uint16_t compression = 0;
  std::uint32_t colour_channels = 0;
  SampleLayout layout = SampleLayout::Gray;
  std::uint32_t bytes_per_sample = 1;
};

std::expected<void, Error> check_depth(std::uint16_t depth) {
  if (depth == 1) return std::unexpected(Error::unsupported(Format::Psd, "1-bit bitmap PSD"));
  if (depth != 8 && depth != 16 && depth != 32) return std::unexpected(err("bad depth"));
  return {};
}

std::expected<void, Error> check_mode(Front& f, std::uint16_t mode) {
  switch (mode) {
    case 0: return std::unexpected(Error::unsupported(Format::Psd, "1-bit bitmap PSD"));
    case 1: f.colour_channels = 1; f.layout = SampleLayout::Gray; break;
    case 2: f.colour_channels = 1; f.layout = SampleLayout::Rgb; break;
    case 3: f.colour_channels = 3; f.layout = SampleLayout::Rgb; break;
    case 4: f.colour_channels = 4; f.layout = SampleLayout::Cmyk; break;
    case 7:
    case 8: f.colour_channels = 1; f.layout = SampleLayout::Gray; break;
    case 9: return std::unexpected(Error::unsupported(Format::Psd, "Lab PSD"));
    default: return std::unexpected(err("unknown colour mode"));
  }
  f.mode = static_cast<Mode>(mode);
  return {};
}

// Signature, version, channel count, size (checked against max_pixels),
// depth and mode; the three variable sections; the compression field.
// Leaves the reader at the image data.
std::expected<Front, Error> read_front(Rd& rd, io::Bytes bytes, std::uint64_t max_pixels) {
  Front f;
  if (bytes.size() < 4) return std::unexpected(truncated());
  if (!io::starts_with(bytes, "8BPS")) return std::unexpected(err("bad signature"));
  if (bytes.size() < 6) return std::unexpected(truncated());
  const auto version = io::load_be<std::uint16_t>(bytes, 4);
  if (version != 1 && version != 2) return std::unexpected(err("bad version"));
  if (bytes.size() < 14) return std::unexpected(truncated());
  f.psb = version == 2;
  if (auto s = rd.bytes(12); !s) return std::unexpected(s.error());
  auto channels = rd.u16();
  auto height = rd.u32();
  auto width = rd.u32();
  auto depth = rd.u16();
  auto mode = rd.u16();
  if (!mode) return std::unexpected(truncated());
  f.channels = *channels;
  f.height = *height;
  f.width = *width;
  f.depth = *depth;
  if (auto ok = convert::check_size(Format::Psd, f.width, f.height, max_pixels); !ok)
    return std::unexpected(ok.error());
  if (f.channels < 1 || f.channels > MAX_CHANNELS) return std::unexpected(err("bad channel count"));

  auto colour_len = rd.u32();
  if (!colour_len) return std::unexpected(colour_len.error());
  auto colour = rd.bytes(*colour_len);
  if (!colour) return std::unexpected(colour.error());
  f.colour_data = *colour;
  auto res_len = rd.u32();
  if (!res_len) return std::unexpected(res_len.error());
  auto res = rd.bytes(*res_len);
  if (!res) return std::unexpected(res.error());
  f.resources = *res;
  std::uint64_t layer_len = 0;
  if (f.psb) {
    auto l = rd.u64();
    if (!l) return std::unexpected(l.error());
    layer_len = *l;
  } else {
    auto l = rd.u32();
    if (!l) return std::unexpected(l.error());
    layer_len = *l;
  }
  auto layers = rd.bytes(layer_len);
  if (!layers) return std::unexpected(layers.error());
  // A negative layer count marks the first extra channel as the merged
  // image's transparency.
  const std::size_t count_at = f.psb ? 8 : 4;
  if (layers->size() >= count_at + 2) f.merged_alpha = ((*layers)[count_at] & 0x80) != 0;
  auto compression = rd.u16();
  if (!compression) return std::unexpected(compression.error());
  f.compression = *compression;

  if (auto ok = check_depth(f.depth); !ok) return std::unexpected(ok.error());
  if (auto ok = check_mode(f, *mode); !ok) return std::unexpected(ok.error());
  if (f.channels < f.colour_channels) return std::unexpected(err("too few channels"));
  f.bytes_per_sample = f.depth / 8u;
  return f;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<std::uint64_t>::max() : s;
}

// A zero-filled array, or the too-large error when memory cannot be had.
template <class T>
std::expected<convert::Samples<T>, Error> zeroed(std::uint64_t count, std::uint32_t width, std::uint32_t height) {
  try {
    if (count > convert::Samples<T>().max_size()) throw std::bad_alloc();
    return convert::Samples<T>(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::too_large(width, height));
  }
}


}  // namespace

Error err(std::string_view text) { return Error::malformed(Format::Psd, std::string(text)); }

Resources resources(io::Bytes section) {
  Resources out;
  io::ByteCursor cur(section, io::ByteOrder::Big);
  while (cur.remaining() >= 12) {
    const std::uint64_t start = cur.pos();
    if (!cur.matches(start, "8BIM")) break;
    const auto id = io::load_be<std::uint16_t>(section, start + 4);
    const std::uint64_t name_len = section[start + 6];
    const std::uint64_t name_field = (1 + name_len + 1) & ~std::uint64_t{1};
    const std::uint64_t size_at = start + 6 + name_field;
    auto size = cur.at<std::uint32_t>(size_at);
    if (!size) break;
    const std::uint64_t data_at = size_at + 4;
    auto data = cur.bytes_at(data_at, *size);
    if (!data) break;
    switch (id) {
      case RES_ICC: out.icc.emplace(data->begin(), data->end()); break;
      case RES_EXIF: out.exif = side_data::exif_block(*data); break;
      case RES_XMP: out.xmp = side_data::xmp_text(*data); break;
      default: break;
    }
    const std::uint64_t padded = (std::uint64_t{*size} + 1) & ~std::uint64_t{1};
    if (!cur.seek(std::min<std::uint64_t>(data_at + padded, section.size()))) break;
  }
  return out;
}

std::expected<void, Error> unpackbits(io::Bytes source, std::span<std::uint8_t> row) {
  std::size_t in = 0;
  std::size_t out = 0;
  const std::size_t limit = row.size();
  while (out < limit && in < source.size()) {
    const auto h = static_cast<std::int8_t>(source[in++]);
    if (h >= 0) {
      const std::size_t n = std::min<std::size_t>(std::size_t(h) + 1, source.size() - in);
      if (n > limit - out) return std::unexpected(err("RLE row overruns its width"));
      std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(in), n, row.begin() + static_cast<std::ptrdiff_t>(out));
      in += n;
      out += n;
    } else if (h != -128) {
      if (in >= source.size()) break;
      const std::size_t n = 1 - static_cast<std::ptrdiff_t>(h);
      if (n > limit - out) return std::unexpected(err("RLE row overruns its width"));
      std::fill_n(row.begin() + static_cast<std::ptrdiff_t>(out), n, source[in++]);
      out += n;
    }
  }
  return {};
}

std::expected<HeaderFacts, Error> header(io::Bytes bytes) {
  Rd rd = reader_of(bytes);
  auto front = read_front(rd, bytes, HEADER_MAX_PIXELS);
  if (!front) return std::unexpected(front.error());
  const Front& f = *front;
  if (f.mode == Mode::Indexed && (f.depth != 8 || f.colour_data.size() < PALETTE_BYTES))
    return std::unexpected(err("bad indexed palette"));
  const std::uint64_t left = rd.remaining();
  if (f.compression == 0) {
    auto n = base::checked_mul<std::uint64_t>(f.width, f.height);
    if (n) n = base::checked_mul<std::uint64_t>(*n, f.channels);
    if (n) n = base::checked_mul<std::uint64_t>(*n, f.bytes_per_sample);
    if (!n || *n > left) return std::unexpected(truncated());
  } else if (f.compression == 1) {
    const std::uint64_t entry = f.psb ? 4 : 2;
    const std::uint64_t rows = std::uint64_t{f.height} * f.channels;
    const std::uint64_t table = rows * entry;
    auto tbl = rd.bytes(table);
    if (!tbl) return std::unexpected(truncated());
    std::uint64_t sum = table;
    io::ByteCursor cur(*tbl, io::ByteOrder::Big);
    for (std::uint64_t i = 0; i < rows; ++i)
      sum = saturating_add(sum, f.psb ? *cur.u32() : *cur.u16());
    if (sum > left) return std::unexpected(truncated());
  } else {
    return std::unexpected(Error::unsupported(Format::Psd, "ZIP-compressed merged image data"));
  }
  std::uint16_t orientation = 1;
  if (auto exif = resources(f.resources).exif) {
    if (auto o = exif::summarize(*exif).orientation) orientation = *o;
  }
  return HeaderFacts{f.width, f.height, orientation};
}

std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options) {
  Rd rd = reader_of(bytes);
  auto front = read_front(rd, bytes, options.max_pixels);
  if (!front) return std::unexpected(front.error());
  const Front& f = *front;
  Resources res = resources(f.resources);

  const bool alpha = f.mode != Mode::Indexed && f.merged_alpha && f.channels > f.colour_channels;
  const std::uint32_t kept = f.colour_channels + (alpha ? 1 : 0);
  const std::uint64_t row_bytes = std::uint64_t{f.width} * f.bytes_per_sample;
  auto plane_size = base::checked_mul<std::uint64_t>(row_bytes, f.height);
  if (!plane_size) return std::unexpected(Error::too_large(f.width, f.height));

  std::vector<convert::Samples<std::uint8_t>> planes;
  planes.reserve(kept);
  if (f.compression == 0) {
    for (std::uint32_t p = 0; p < kept; ++p) {
      auto data = rd.bytes(*plane_size);
      if (!data) return std::unexpected(data.error());
      auto plane = zeroed<std::uint8_t>(*plane_size, f.width, f.height);
      if (!plane) return std::unexpected(plane.error());
      std::copy(data->begin(), data->end(), plane->begin());
      planes.push_back(std::move(*plane));
    }
  } else if (f.compression == 1) {
    const std::uint64_t entry = f.psb ? 4 : 2;
    const std::uint64_t rows = std::uint64_t{f.height} * f.channels;
    auto tbl = rd.bytes(rows * entry);
    if (!tbl) return std::unexpected(tbl.error());
    io::ByteCursor cur(*tbl, io::ByteOrder::Big);
    std::vector<std::uint32_t> lengths(static_cast<std::size_t>(std::uint64_t{kept} * f.height));
    const std::uint64_t min_row = 2 * ((row_bytes + 127) / 128);
    std::uint64_t sum = 0;
    for (auto& len : lengths) {
      len = f.psb ? *cur.u32() : *cur.u16();
      if (len < min_row) return std::unexpected(err("RLE row too short for its width"));
      sum = saturating_add(sum, len);
    }
    if (sum > rd.remaining()) return std::unexpected(truncated());
    std::size_t next = 0;
    for (std::uint32_t p = 0; p < kept; ++p) {
      auto plane = zeroed<std::uint8_t>(*plane_size, f.width, f.height);
      if (!plane) return std::unexpected(plane.error());
      for (std::uint32_t r = 0; r < f.height; ++r) {
        auto src = rd.bytes(lengths[next++]);
        if (!src) return std::unexpected(src.error());
        std::span<std::uint8_t> row(plane->data() + r * row_bytes, static_cast<std::size_t>(row_bytes));
        if (auto ok = unpackbits(*src, row); !ok) return std::unexpected(ok.error());
      }
      planes.push_back(std::move(*plane));
    }
  } else {
    return std::unexpected(Error::unsupported(Format::Psd, "ZIP-compressed merged image data"));
  }

  const std::uint64_t pixels = std::uint64_t{f.width} * f.height;
  auto total = base::checked_mul<std::uint64_t>(pixels, kept);
  if (!total) return std::unexpected(Error::too_large(f.width, f.height));

  convert::Raw raw;
  raw.width = f.width;
  raw.height = f.height;
  raw.has_alpha = alpha;
  raw.premultiplied = false;
  raw.layout = f.layout;
  raw.bits = static_cast<std::uint8_t>(f.depth);

  if (f.mode == Mode::Indexed) {
    if (f.depth != 8 || f.colour_data.size() < PALETTE_BYTES) return std::unexpected(err("bad indexed palette"));
    if (planes.empty()) return std::unexpected(err("missing plane"));
    auto out = zeroed<std::uint8_t>(pixels * 3, f.width, f.height);
    if (!out) return std::unexpected(out.error());
    const auto& index = planes[0];
    const io::Bytes pal = f.colour_data;
    for (std::uint64_t n = 0; n < pixels; ++n) {
      const std::uint8_t i = index[n];
      (*out)[n * 3] = pal[i];
      (*out)[n * 3 + 1] = pal[256 + i];
      (*out)[n * 3 + 2] = pal[512 + i];
    }
    raw.layout = SampleLayout::Rgb;
    raw.buf = std::move(*out);
  } else {
    const bool cmyk = f.mode == Mode::Cmyk;
    auto ink = [&](std::uint32_t plane) { return cmyk && plane < 4; };
    if (f.depth == 8) {
      auto out = zeroed<std::uint8_t>(*total, f.width, f.height);
      if (!out) return std::unexpected(out.error());
      for (std::uint32_t k = 0; k < kept; ++k) {
        const auto& pl = planes[k];
        const std::uint8_t flip = ink(k) ? 255 : 0;
        for (std::uint64_t n = 0; n < pixels; ++n) (*out)[n * kept + k] = pl[n] ^ flip;
      }
      raw.buf = std::move(*out);
    } else if (f.depth == 16) {
      auto out = zeroed<std::uint16_t>(*total, f.width, f.height);
      if (!out) return std::unexpected(out.error());
      for (std::uint32_t k = 0; k < kept; ++k) {
        const io::Bytes pl(planes[k]);
        const bool inv = ink(k);
        for (std::uint64_t n = 0; n < pixels; ++n) {
          const auto v = io::load_be<std::uint16_t>(pl, n * 2);
          (*out)[n * kept + k] = inv ? static_cast<std::uint16_t>(65535 - v) : v;
        }
      }
      raw.buf = std::move(*out);
    } else {
      auto out = zeroed<float>(*total, f.width, f.height);
      if (!out) return std::unexpected(out.error());
      for (std::uint32_t k = 0; k < kept; ++k) {
        const io::Bytes pl(planes[k]);
        const bool inv = ink(k);
        for (std::uint64_t n = 0; n < pixels; ++n) {
          const auto v = io::load_be<float>(pl, n * 4);
          (*out)[n * kept + k] = inv ? 1.0f - v : v;
        }
      }
      raw.buf = std::move(*out);
    }
  }
  planes.clear();

  convert::Meta meta;
  meta.icc = std::move(res.icc);
  meta.exif = std::move(res.exif);
  meta.xmp = std::move(res.xmp);
  return convert::finish(Format::Psd, std::move(raw), std::move(meta), f.width, f.height, options);
}

}  // namespace osprane::codecs::psd
