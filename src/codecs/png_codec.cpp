#include "codecs/png_codec.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "codecs/convert.h"
#include "codecs/exif.h"
#include "codecs/internal/libpng_glue.h"
#include "codecs/internal/side_data.h"
#include "codecs/internal/sample_buffer.h"
#include "io/byte_cursor.h"

namespace osprane::codecs::png_codec {

namespace {

constexpr std::string_view SIGNATURE{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view XMP_KEYWORD = "XML:com.adobe.xmp";
constexpr std::uint32_t MAX_SIDE = 0x7fffffff;
// libpng may allocate this many bytes per allowed pixel for one chunk.
constexpr std::uint64_t CHUNK_BYTES_PER_PIXEL = 8;
// The most bytes one byte of a zlib stream can inflate to: a 258-byte
// match coded in two bits.
constexpr std::uint64_t DEFLATE_EXPANSION_CEILING = 1032;

struct SessionGuard {
  glue::Session s{};
  ~SessionGuard() { glue::destroy(&s); }
};

std::optional<Bytes> first_exif(png_structp png, png_infop info) {
  png_uint_32 num = 0;
  png_bytep data = nullptr;
  if (!(png_get_valid(png, info, PNG_INFO_eXIf) && png_get_eXIf_1(png, info, &num, &data) && data)) return std::nullopt;
  return side_data::exif_block(io::Bytes(data, num));
}

// The XMP packet: the first iTXt with the XMP keyword, else the first tEXt.
std::optional<Bytes> find_xmp(png_structp png, png_infop info, png_infop end_info) {
  std::optional<Bytes> plain;
  for (png_infop i : {info, end_info}) {
    png_textp text = nullptr;
    int num = 0;
    png_get_text(png, i, &text, &num);
    for (int k = 0; k < num; ++k) {
      if (!text[k].key || XMP_KEYWORD != text[k].key) continue;
      const bool itxt = text[k].compression >= PNG_ITXT_COMPRESSION_NONE;
      const std::size_t len = itxt ? text[k].itxt_length : text[k].text_length;
      const io::Bytes body(reinterpret_cast<const std::uint8_t*>(text[k].text ? text[k].text : ""),
                           text[k].text ? len : 0);
      if (itxt) return side_data::xmp_text(body);
      if (!plain) plain = side_data::xmp_text(body);
    }
  }
  return plain;
}

std::optional<SourceSpace> cicp_space(png_structp png, png_infop info, png_infop end_info) {
  for (png_infop i : {info, end_info}) {
    png_unknown_chunkp chunks = nullptr;
    const int num = png_get_unknown_chunks(png, i, &chunks);
    for (int k = 0; k < num; ++k) {
      if (std::memcmp(chunks[k].name, "cICP", 4) != 0 || chunks[k].size < 2) continue;
      return SourceSpace::from_cicp(chunks[k].data[0], chunks[k].data[1]);
    }
  }
  return std::nullopt;
}

// The space the gAMA and cHRM chunks describe.
SourceSpace colour_chunk_space(std::optional<float> gamma, std::optional<std::array<double, 8>> chrm) {
  Trc curve = Trc::srgb();
  if (gamma) curve = std::fabs(*gamma - 1.0f) < 0.001f ? Trc::linear() : Trc::gamma(1.0f / *gamma);
  SourceSpace space = SourceSpace::of(NamedSpace::Srgb, SpaceOrigin::Declared);
  if (chrm) {
    const auto& c = *chrm;  // white x, y, red x, y, green x, y, blue x, y
    bool usable = true;
    for (int i = 0; i < 4; ++i) usable = usable && c[2 * i + 1] > 0.0001 && c[2 * i] + c[2 * i + 1] <= 1.000001;
    if (usable) {
      auto z = [](double x, double y) { return (1 - x - y) / y; };
      const color::Mat3 m{{{{c[2] / c[3], c[4] / c[5], c[6] / c[7]},
                            {1, 1, 1},
                            {z(c[2], c[3]), z(c[4], c[5]), z(c[6], c[7])}}}};
      if (std::fabs(m.determinant()) >= 1e-9) {
        const color::RgbSpace chunk{"PNG cHRM", {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]}, {c[0], c[1]}};
        space.to_xyz = rgb_to_xyz_d50(chunk);
        space.named = recognize_named_space(space.to_xyz);
      }
    }
  }
  space.trc = std::array<Trc, 3>{curve, curve, curve};
  return space;
}

std::optional<SourceSpace> declared_space(png_structp png, png_infop info, png_infop end_info) {
  if (auto cicp = cicp_space(png, info, end_info)) return cicp;
  int intent = 0;
  if (png_get_sRGB(png, info, &intent)) return SourceSpace::of(NamedSpace::Srgb, SpaceOrigin::Declared);
  std::optional<float> gamma;
  png_fixed_point g = 0;
  if (png_get_gAMA_fixed(png, info, &g)) {
    const float v = static_cast<float>(g) / 100000.0f;
    if (v > 0 && std::isfinite(v)) gamma = v;
  }
  std::optional<std::array<double, 8>> chrm;
  png_fixed_point wx, wy, rx, ry, gx, gy, bx, by;
  if (png_get_cHRM_fixed(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by))
    chrm = std::array<double, 8>{wx / 1e5, wy / 1e5, rx / 1e5, ry / 1e5, gx / 1e5, gy / 1e5, bx / 1e5, by / 1e5};
  if (!gamma && !chrm) return std::nullopt;
  return colour_chunk_space(gamma, chrm);
}

// The bytes libpng is given: the file up to the first chunk other than IDAT
// whose declared data runs past the end. libpng allocates a chunk's declared
// length before reading it, so such a chunk in a tiny file would cost
// gigabytes; it could never be read whole anyway. IDAT data is streamed,
// so a cut-off image keeps what it has.
io::Bytes readable_prefix(io::Bytes bytes) {
  io::ByteCursor cur(bytes, io::ByteOrder::Big);
  std::uint64_t pos = SIGNATURE.size();
  while (cur.fits(pos, 8)) {
    const std::uint64_t len = *cur.at<std::uint32_t>(pos);
    if (!cur.matches(pos + 4, "IDAT") && !cur.fits(pos + 8, len + 4)) return bytes.first(pos);
    pos += 12 + len;
  }
  return bytes;
}

// True when the IDAT chunks present hold too few bytes to inflate to the
// image the header declares, so that such a file is refused before its
// sample buffer is allocated.
bool image_data_too_short(io::Bytes bytes, std::uint64_t width, std::uint64_t height) {
  io::ByteCursor cur(bytes, io::ByteOrder::Big);
  if (!cur.fits(24, 2)) return false;
  const std::uint8_t depth = bytes[24];
  const std::uint8_t type = bytes[25];
  const std::uint64_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  std::uint64_t idat = 0;
  for (std::uint64_t pos = SIGNATURE.size(); cur.fits(pos, 8);) {
    const std::uint64_t len = *cur.at<std::uint32_t>(pos);
    if (cur.matches(pos + 4, "IDAT")) idat += std::min<std::uint64_t>(len, cur.size() - std::min(cur.size(), pos + 8));
    pos += 12 + len;
  }
  // The samples alone, without filter bytes or interlace padding.
  std::uint64_t needed = 0;
  if (__builtin_mul_overflow((width * channels * depth + 7) / 8, height, &needed)) return true;
  return idat < needed / DEFLATE_EXPANSION_CEILING;
}

}  // namespace

Error err(std::string_view text) { return Error::malformed(Format::Png, std::string(text)); }

namespace {

// The samples as libpng delivers them, read through the session `g`, which
// keeps the chunks for the caller.
std::expected<convert::Raw, Error> read_samples(SessionGuard& g, io::Bytes bytes, const DecodeOptions& options) {
  glue::Info info{};
  const std::uint64_t limit = options.max_pixels > std::numeric_limits<std::uint64_t>::max() / CHUNK_BYTES_PER_PIXEL
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : options.max_pixels * CHUNK_BYTES_PER_PIXEL;
  const std::size_t chunk_limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
  const io::Bytes readable = readable_prefix(bytes);
  if (!glue::begin(&g.s, readable.data(), readable.size(), chunk_limit, &info)) return std::unexpected(err(g.s.message));
  if (auto ok = convert::check_size(Format::Png, info.width, info.height, options.max_pixels); !ok)
    return std::unexpected(ok.error());
  if (image_data_too_short(readable, info.width, info.height)) return std::unexpected(err("truncated image data"));
  if (!glue::prepare(&g.s, &info)) return std::unexpected(err(g.s.message));
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(std::uint64_t{info.rowbytes}, std::uint64_t{info.height}, &size) ||
      size > std::numeric_limits<std::size_t>::max() / 2)
    return std::unexpected(err("buffer size overflow"));

  convert::Raw raw;
  raw.width = info.width;
  raw.height = info.height;
  raw.bits = static_cast<std::uint8_t>(info.bit_depth);
  switch (info.out_color_type) {
    case PNG_COLOR_TYPE_GRAY: raw.layout = SampleLayout::Gray; break;
    case PNG_COLOR_TYPE_RGB: raw.layout = SampleLayout::Rgb; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: raw.layout = SampleLayout::Gray; raw.has_alpha = true; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: raw.layout = SampleLayout::Rgb; raw.has_alpha = true; break;
    default: return std::unexpected(err("palette not expanded"));
  }
  if (info.out_bit_depth == 16) {
    auto samples = sample_buffer::zeroed<std::uint16_t>(static_cast<std::size_t>(size / 2));
    if (!glue::read_image(&g.s, reinterpret_cast<std::uint8_t*>(samples.data()), info.rowbytes, info.height))
      return std::unexpected(err(g.s.message));
    raw.buf = std::move(samples);
  } else {
    auto samples = sample_buffer::zeroed<std::uint8_t>(static_cast<std::size_t>(size));
    if (!glue::read_image(&g.s, samples.data(), info.rowbytes, info.height)) return std::unexpected(err(g.s.message));
    raw.buf = std::move(samples);
  }
  glue::read_end(&g.s);
  return raw;
}

}  // namespace

std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options) {
  SessionGuard g;
  auto raw = read_samples(g, bytes, options);
  if (!raw) return std::unexpected(raw.error());

  convert::Meta meta;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_len = 0;
  if (png_get_iCCP(g.s.png, g.s.info, &name, &compression, &profile, &profile_len) && profile)
    meta.icc = Bytes(profile, profile + profile_len);
  meta.exif = first_exif(g.s.png, g.s.info);
  if (!meta.exif) meta.exif = first_exif(g.s.png, g.s.end_info);
  meta.xmp = find_xmp(g.s.png, g.s.info, g.s.end_info);
  meta.declared = declared_space(g.s.png, g.s.info, g.s.end_info);
  const auto width = static_cast<std::uint32_t>(raw->width);
  const auto height = static_cast<std::uint32_t>(raw->height);
  return convert::finish(Format::Png, std::move(*raw), std::move(meta), width, height, options);
}

std::expected<convert::Raw, Error> decode_samples(io::Bytes bytes, const DecodeOptions& options) {
  SessionGuard g;
  return read_samples(g, bytes, options);
}

std::expected<HeaderFacts, Error> header(io::Bytes bytes) {
  io::ByteCursor cur(bytes, io::ByteOrder::Big);
  if (bytes.size() < 8 || !io::starts_with(bytes, SIGNATURE)) return std::unexpected(err("bad signature"));
  if (bytes.size() < 16 || !cur.matches(8, std::string_view("\0\0\0\x0dIHDR", 8)))
    return std::unexpected(err("missing IHDR"));
  if (bytes.size() < 29) return std::unexpected(err("truncated IHDR"));
  const auto width = *cur.at<std::uint32_t>(16);
  const auto height = *cur.at<std::uint32_t>(20);
  if (width > MAX_SIDE || height > MAX_SIDE) return std::unexpected(err("dimensions out of range"));
  if (auto ok = convert::check_size(Format::Png, width, height, HEADER_MAX_PIXELS); !ok)
    return std::unexpected(ok.error());
  const std::uint8_t depth = bytes[24], type = bytes[25];
  bool valid = false;
  switch (type) {
    case 0: valid = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 2: case 4: case 6: valid = depth == 8 || depth == 16; break;
    case 3: valid = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    default: break;
  }
  if (!valid || bytes[26] != 0 || bytes[27] != 0 || bytes[28] > 1) return std::unexpected(err("invalid IHDR"));

  bool idat_seen = false, data_ended = false, palette_seen = false;
  std::optional<Bytes> exif;
  std::uint64_t pos = 8;
  while (cur.fits(pos, 8)) {
    const std::uint32_t len = *cur.at<std::uint32_t>(pos);
    const std::string_view type_name = io::as_chars(bytes.subspan(pos + 4, 4));
    const bool is_idat = type_name == "IDAT";
    if (idat_seen && !is_idat) data_ended = true;
    if (type_name == "IEND") break;
    if (len >= 0x80000000u || !cur.fits(pos + 8, len)) {
      if (data_ended) break;
      return std::unexpected(err("truncated"));
    }
    if (is_idat && !data_ended) {
      if (type == 3 && !palette_seen) return std::unexpected(err("indexed image without a palette"));
      idat_seen = true;
    } else if (type_name == "PLTE") {
      palette_seen = true;
    } else if (type_name == "eXIf" && !exif) {
      exif = side_data::exif_block(bytes.subspan(pos + 8, len));
    }
    pos += 8 + std::uint64_t{len} + 4;
  }
  if (!idat_seen) return std::unexpected(err("no image data"));
  if (!data_ended) return std::unexpected(err("truncated image data"));
  std::uint16_t orientation = 1;
  if (exif)
    if (auto o = exif::summarize(*exif).orientation) orientation = *o;
  return HeaderFacts{width, height, orientation};
}

}  // namespace osprane::codecs::png_codec
