#include "codecs/internal/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "codecs/convert.h"
#include "codecs/internal/sample_buffer.h"
#include "io/byte_cursor.h"

namespace osprane::codecs::bmp {

namespace {

constexpr std::uint64_t FILE_HEADER_BYTES = 14;
// The OS/2 1.x header: 16-bit sizes and 3-byte palette entries.
constexpr std::uint32_t CORE_HEADER_BYTES = 12;
// Headers that carry the three colour masks themselves (V2 and later).
constexpr std::uint32_t MASKS_IN_HEADER_BYTES = 52;
constexpr std::uint32_t ALPHA_MASK_IN_HEADER_BYTES = 56;

enum Compression : std::uint32_t { RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3, ALPHABITFIELDS = 6 };

Error bad(std::string text) { return Error::malformed(Format::Bmp, std::move(text)); }

struct Header {
  std::uint32_t header_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint16_t bpp = 0;
  std::uint32_t compression = RGB;
  std::uint32_t colours_used = 0;
  std::uint32_t data_offset = 0;
};

std::expected<Header, Error> parse_header(io::Bytes bytes, std::uint64_t max_pixels) {
  io::ByteCursor cur(bytes, io::ByteOrder::Little);
  Header h;
  auto off = cur.at<std::uint32_t>(10);
  auto size = cur.at<std::uint32_t>(14);
  if (!off || !size) return std::unexpected(bad("truncated header"));
  h.data_offset = *off;
  h.header_bytes = *size;
  if (!cur.fits(FILE_HEADER_BYTES, h.header_bytes)) return std::unexpected(bad("truncated header"));
  std::int64_t width = 0;
  std::int64_t height = 0;
  if (h.header_bytes == CORE_HEADER_BYTES) {
    width = *cur.at<std::uint16_t>(18);
    height = *cur.at<std::uint16_t>(20);
    h.bpp = *cur.at<std::uint16_t>(24);
  } else if (h.header_bytes >= 16) {
    width = *cur.at<std::int32_t>(18);
    height = *cur.at<std::int32_t>(22);
    h.bpp = *cur.at<std::uint16_t>(28);
    if (h.header_bytes >= 20) h.compression = *cur.at<std::uint32_t>(30);
    if (h.header_bytes >= 36) h.colours_used = *cur.at<std::uint32_t>(46);
    // OS/2 2.x reuses codes 3 and 4 for Huffman and 24-bit run lengths.
    const bool os2 = h.header_bytes == 16 || h.header_bytes == 64;
    if (os2 && (h.compression == 3 || h.compression == 4))
      return std::unexpected(bad("unsupported OS/2 compression"));
  } else {
    return std::unexpected(bad("unknown header size"));
  }
  if (width < 0) return std::unexpected(bad("negative width"));
  if (height < 0) {
    h.top_down = true;
    height = -height;
  }
  h.width = static_cast<std::uint32_t>(width);
  h.height = static_cast<std::uint32_t>(height);
  if (auto ok = convert::check_size(Format::Bmp, h.width, h.height, max_pixels); !ok)
    return std::unexpected(ok.error());
  switch (h.bpp) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return std::unexpected(bad("unsupported bit count " + std::to_string(h.bpp)));
  }
  switch (h.compression) {
    case RGB: break;
    case RLE8:
      if (h.bpp != 8) return std::unexpected(bad("RLE8 needs 8 bits per pixel"));
      break;
    case RLE4:
      if (h.bpp != 4) return std::unexpected(bad("RLE4 needs 4 bits per pixel"));
      break;
    case BITFIELDS:
    case ALPHABITFIELDS:
      if (h.bpp != 16 && h.bpp != 32) return std::unexpected(bad("bit fields need 16 or 32 bits per pixel"));
      break;
    default: return std::unexpected(bad("unsupported compression " + std::to_string(h.compression)));
  }
  if ((h.compression == RLE8 || h.compression == RLE4) && h.top_down)
    return std::unexpected(bad("top-down run-length bitmap"));
  return h;
}

// One channel taken out of a packed pixel by its mask and scaled to 8 bits.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Field(std::uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    const std::uint32_t bits = std::min(32 - std::countl_zero(m >> shift), 32);
    max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (mask == 0) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

}  // namespace

std::expected<Size, Error> read_size(io::Bytes bytes, std::uint64_t max_pixels) {
  auto h = parse_header(bytes, max_pixels);
  if (!h) return std::unexpected(h.error());
  return Size{h->width, h->height};
}

std::expected<Pixels, Error> read_pixels(io::Bytes bytes, std::uint64_t max_pixels) {
  auto parsed = parse_header(bytes, max_pixels);
  if (!parsed) return std::unexpected(parsed.error());
  const Header& h = *parsed;
  io::ByteCursor cur(bytes, io::ByteOrder::Little);
  const std::uint64_t w = h.width;
  const std::uint64_t rows = h.height;
  std::uint64_t after_header = FILE_HEADER_BYTES + h.header_bytes;

  // Colour masks.
  std::array<std::uint32_t, 4> masks{};
  if (h.compression == BITFIELDS || h.compression == ALPHABITFIELDS) {
    if (h.header_bytes >= MASKS_IN_HEADER_BYTES) {
      for (int i = 0; i < 3; ++i) masks[i] = *cur.at<std::uint32_t>(FILE_HEADER_BYTES + 40 + 4 * i);
      if (h.header_bytes >= ALPHA_MASK_IN_HEADER_BYTES) masks[3] = *cur.at<std::uint32_t>(FILE_HEADER_BYTES + 52);
    } else {
      const int n = h.compression == ALPHABITFIELDS ? 4 : 3;
      for (int i = 0; i < n; ++i) {
        auto m = cur.at<std::uint32_t>(after_header + 4 * i);
        if (!m) return std::unexpected(bad("truncated colour masks"));
        masks[i] = *m;
      }
      after_header += 4 * n;
    }
  } else if (h.bpp == 16) {
    masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (h.bpp == 32) {
    masks = {0xFF0000, 0xFF00, 0xFF, 0};
  }

  // Palette: missing entries read as black.
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  bool grey = true;
  if (h.bpp <= 8) {
    const std::uint32_t full = 1u << h.bpp;
    const std::uint32_t count = h.colours_used == 0 || h.colours_used > full ? full : h.colours_used;
    const std::uint64_t entry = h.header_bytes == CORE_HEADER_BYTES ? 3 : 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto e = cur.bytes_at(after_header + i * entry, 3);
      if (!e) break;
      palette[i] = {(*e)[2], (*e)[1], (*e)[0]};
    }
    for (std::uint32_t i = 0; i < full; ++i)
      grey = grey && palette[i][0] == palette[i][1] && palette[i][1] == palette[i][2];
  }

  if (h.data_offset >= bytes.size()) return std::unexpected(bad("truncated: no pixel data"));
  const io::Bytes data = bytes.subspan(h.data_offset);

  Pixels out;
  out.width = h.width;
  out.height = h.height;
  const bool alpha = h.bpp >= 16 && masks[3] != 0;
  out.channels = h.bpp <= 8 ? (grey ? 1 : 3) : (alpha ? 4 : 3);
  const std::uint64_t pixels = w * rows;

  auto put_index = [&](std::uint8_t* dst, std::uint8_t index) {
    if (out.channels == 1) {
      dst[0] = palette[index][0];
    } else {
      dst[0] = palette[index][0];
      dst[1] = palette[index][1];
      dst[2] = palette[index][2];
    }
  };
  // Row y of the file (0 is the first stored) lands at this output row.
  auto out_row = [&](std::uint64_t y) { return h.top_down ? y : rows - 1 - y; };

  if (h.compression == RLE8 || h.compression == RLE4) {
    convert::Samples<std::uint8_t> index(static_cast<std::size_t>(pixels));
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::size_t p = 0;
    auto set = [&](std::uint8_t v) {
      if (x < w && y < rows) index[static_cast<std::size_t>(out_row(y) * w + x)] = v;
      ++x;
    };
    const bool four = h.compression == RLE4;
    while (p + 1 < data.size() && y < rows) {
      const std::uint8_t count = data[p];
      const std::uint8_t value = data[p + 1];
      p += 2;
      if (count > 0) {
        for (std::uint32_t i = 0; i < count; ++i)
          set(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      } else if (value == 0) {
        x = 0;
        ++y;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        if (p + 1 >= data.size()) break;
        x += data[p];
        y += data[p + 1];
        p += 2;
      } else {
        const std::uint32_t n = value;
        const std::size_t stored = four ? (n + 1) / 2 : n;
        for (std::uint32_t i = 0; i < n; ++i) {
          const std::size_t at = p + (four ? i / 2 : i);
          if (at >= data.size()) break;
          set(four ? ((i & 1) ? (data[at] & 0x0F) : (data[at] >> 4)) : data[at]);
        }
        p += stored + (stored & 1);
      }
    }
    out.samples = sample_buffer::zeroed<std::uint8_t>(static_cast<std::size_t>(pixels * out.channels));
    for (std::uint64_t i = 0; i < pixels; ++i) put_index(out.samples.data() + i * out.channels, index[i]);
    return out;
  }

  const std::uint64_t stride = (w * h.bpp + 31) / 32 * 4;
  const std::uint64_t last_row = (w * h.bpp + 7) / 8;
  // The final row's padding may be missing; its pixels may not.
  if (data.size() < last_row || (rows - 1) > (data.size() - last_row) / stride)
    return std::unexpected(bad("truncated pixel data"));
  out.samples = sample_buffer::zeroed<std::uint8_t>(static_cast<std::size_t>(pixels * out.channels));
  const Field fr(masks[0]), fg(masks[1]), fb(masks[2]), fa(masks[3]);
  const std::uint32_t ch = out.channels;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = data.data() + y * stride;
    std::uint8_t* dst = out.samples.data() + out_row(y) * w * ch;
    for (std::uint64_t x = 0; x < w; ++x, dst += ch) {
      switch (h.bpp) {
        case 1: case 2: case 4: {
          const std::uint64_t bit = x * h.bpp;
          const std::uint8_t byte = src[bit / 8];
          const unsigned shift = 8 - h.bpp - static_cast<unsigned>(bit % 8);
          put_index(dst, static_cast<std::uint8_t>((byte >> shift) & ((1u << h.bpp) - 1)));
          break;
        }
        case 8: put_index(dst, src[x]); break;
        case 24:
          dst[0] = src[x * 3 + 2];
          dst[1] = src[x * 3 + 1];
          dst[2] = src[x * 3];
          break;
        default: {
          const std::uint32_t v = h.bpp == 16 ? io::load_le<std::uint16_t>(data, y * stride + x * 2)
                                              : io::load_le<std::uint32_t>(data, y * stride + x * 4);
          dst[0] = fr(v);
          dst[1] = fg(v);
          dst[2] = fb(v);
          if (ch == 4) dst[3] = fa(v);
        }
      }
    }
  }
  return out;
}

}  // namespace osprane::codecs::bmp
