#include "codecs/encode_png.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <zlib.h>

#include "base/numbers.h"
#include "codecs/pq.h"

namespace osprane::codecs::encode {

namespace {

// The PNG format stores sizes as 31-bit numbers.
constexpr std::uint32_t MAX_PNG_SIDE = 0x7FFFFFFF;
// Image data is split into IDAT chunks of this size.
constexpr std::size_t IDAT_CHUNK = 1 << 20;
// Reference white of HDR output in cd/m².
constexpr float HDR_REFERENCE_WHITE = 203.0f;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

class ChunkWriter {
 public:
  ChunkWriter() { out_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

  void chunk(std::string_view type, std::span<const std::uint8_t> data) {
    put32(out_, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out_.size();
    out_.insert(out_.end(), type.begin(), type.end());
    out_.insert(out_.end(), data.begin(), data.end());
    uLong crc = crc32(0, nullptr, 0);
    // crc32 takes a 32-bit length: feed large chunks in pieces.
    for (std::size_t p = start; p < out_.size();) {
      const std::size_t n = std::min<std::size_t>(out_.size() - p, 1u << 30);
      crc = crc32(crc, out_.data() + p, static_cast<uInt>(n));
      p += n;
    }
    put32(out_, static_cast<std::uint32_t>(crc));
  }

  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

struct Header {
  std::uint32_t width, height;
  std::uint8_t depth;       // 8 or 16
  std::uint8_t colour;      // PNG colour type
  std::size_t row_bytes;    // without the filter byte
  std::size_t pixel_bytes;  // bytes per pixel, the filters' left distance
};

std::uint8_t colour_type(std::uint8_t channels) {
  constexpr std::array<std::uint8_t, 5> TYPES = {0, 0, 4, 2, 6};
  return TYPES[channels];
}

std::vector<std::uint8_t> ihdr(const Header& h) {
  std::vector<std::uint8_t> d;
  put32(d, h.width);
  put32(d, h.height);
  d.insert(d.end(), {h.depth, h.colour, 0, 0, 0});
  return d;
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters one row with Sub, Up, Average and Paeth and keeps the one whose
// bytes, read as signed, have the smallest sum of magnitudes (first wins a
// tie). `prior` is the unfiltered row above (zeros for the first row).
void filter_row(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
                std::uint8_t* out, std::array<std::vector<std::uint8_t>, 4>& scratch) {
  std::array<std::uint64_t, 4> cost{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t a = i >= bpp ? row[i - bpp] : 0;
    const std::uint8_t b = prior[i];
    const std::uint8_t c = i >= bpp ? prior[i - bpp] : 0;
    const std::array<std::uint8_t, 4> f = {
        static_cast<std::uint8_t>(row[i] - a),
        static_cast<std::uint8_t>(row[i] - b),
        static_cast<std::uint8_t>(row[i] - ((int{a} + b) >> 1)),
        static_cast<std::uint8_t>(row[i] - paeth(a, b, c)),
    };
    for (int k = 0; k < 4; ++k) {
      scratch[k][i] = f[k];
      cost[k] += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(f[k]))));
    }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (cost[k] < cost[best]) best = k;
  out[0] = static_cast<std::uint8_t>(best + 1);  // 1 Sub, 2 Up, 3 Average, 4 Paeth
  std::copy_n(scratch[best].data(), n, out + 1);
}

// The filtered rows deflated at zlib's fastest level.
std::expected<std::vector<std::uint8_t>, Error> image_data(const Header& h, const std::uint8_t* pixels) {
  const std::size_t stride = h.row_bytes + 1;
  std::vector<std::uint8_t> filtered(stride * h.height);
  std::array<std::vector<std::uint8_t>, 4> scratch;
  for (auto& s : scratch) s.resize(h.row_bytes);
  const std::vector<std::uint8_t> zeros(h.row_bytes, 0);
  for (std::size_t y = 0; y < h.height; ++y) {
    const std::uint8_t* row = pixels + y * h.row_bytes;
    const std::uint8_t* prior = y == 0 ? zeros.data() : row - h.row_bytes;
    filter_row(row, prior, h.row_bytes, h.pixel_bytes, filtered.data() + y * stride, scratch);
  }
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) return encode_failure(z.msg ? z.msg : "zlib initialisation failed");
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(filtered.size(), 1u << 30))));
  std::size_t in_pos = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const std::size_t in_left = filtered.size() - in_pos;
    const std::size_t in_now = std::min<std::size_t>(in_left, 1u << 30);
    z.next_in = filtered.data() + in_pos;
    z.avail_in = static_cast<uInt>(in_now);
    if (out.size() - z.total_out < (1u << 20)) out.resize(out.size() * 2 + (1u << 20));
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - z.total_out, 1u << 30));
    const bool last = in_now == in_left;
    status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    in_pos += in_now - z.avail_in;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      std::string message = z.msg ? z.msg : "deflate failed";
      deflateEnd(&z);
      return encode_failure(message);
    }
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The ancillary chunks before the image data, in file order.
void metadata_chunks(ChunkWriter& w, const EncodeMetadata& metadata, bool with_icc) {
  if (const auto dpi = metadata.density()) {
    const auto per_metre = base::round_to<std::uint32_t>(static_cast<double>(*dpi) / 0.0254);
    std::vector<std::uint8_t> d;
    put32(d, per_metre);
    put32(d, per_metre);
    d.push_back(1);
    w.chunk("pHYs", d);
  }
  if (with_icc && metadata.icc) {
    auto d = text_bytes(std::string_view("_\0\0", 3));
    const auto z = zlib_compress(*metadata.icc);
    d.insert(d.end(), z.begin(), z.end());
    w.chunk("iCCP", d);
  }
  if (metadata.exif) w.chunk("eXIf", *metadata.exif);
  if (metadata.xmp) {
    // Keyword, no compression, empty language tag and translated keyword.
    auto d = text_bytes(std::string_view("XML:com.adobe.xmp\0\0\0\0\0", 22));
    d.insert(d.end(), metadata.xmp->begin(), metadata.xmp->end());
    w.chunk("iTXt", d);
  }
}

void data_chunks(ChunkWriter& w, const std::vector<std::uint8_t>& idat) {
  for (std::size_t p = 0; p < idat.size() || p == 0; p += IDAT_CHUNK) {
    w.chunk("IDAT", std::span(idat).subspan(p, std::min(IDAT_CHUNK, idat.size() - p)));
    if (idat.empty()) break;
  }
  w.chunk("IEND", {});
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> encode_png(const EncodeImage& image, const EncodeMetadata& metadata) {
  if (auto valid = image.validate(); !valid) return std::unexpected(valid.error());
  if (image.samples.is_f32()) return encode_failure("PNG needs 8- or 16-bit samples");
  if (image.width > MAX_PNG_SIDE || image.height > MAX_PNG_SIDE)
    return encode_failure("PNG dimensions are limited to 2147483647");
  const bool wide = image.samples.is_u16();
  const std::size_t count = image.sample_count();
  Header h{image.width, image.height, static_cast<std::uint8_t>(wide ? 16 : 8), colour_type(image.channels),
           std::size_t{image.width} * image.channels * (wide ? 2 : 1), std::size_t{image.channels} * (wide ? 2 : 1)};
  std::vector<std::uint8_t> big_endian;
  const std::uint8_t* pixels = nullptr;
  if (wide) {
    const auto samples = image.samples.u16();
    big_endian.resize(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
      big_endian[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8);
      big_endian[2 * i + 1] = static_cast<std::uint8_t>(samples[i]);
    }
    pixels = big_endian.data();
  } else {
    pixels = image.samples.u8().data();
  }
  auto idat = image_data(h, pixels);
  if (!idat) return std::unexpected(idat.error());
  ChunkWriter w;
  w.chunk("IHDR", ihdr(h));
  metadata_chunks(w, metadata, true);
  data_chunks(w, *idat);
  return w.take();
}

std::expected<std::vector<std::uint8_t>, Error> encode_png_pq(std::uint32_t width, std::uint32_t height,
                                                              std::span<const float> rgb,
                                                              const EncodeMetadata& metadata) {
  const auto n = base::checked_mul(std::size_t{width}, std::size_t{height});
  const auto samples = n ? base::checked_mul(*n, std::size_t{3}) : std::nullopt;
  if (!n || *n == 0 || !samples || rgb.size() < *samples) return encode_failure("HDR PNG: sample buffer too short");
  if (width > MAX_PNG_SIDE || height > MAX_PNG_SIDE) return encode_failure("PNG dimensions are limited to 2147483647");

  std::vector<std::uint8_t> coded(*samples * 2);
  float max_light = 0.0f;
  double frame_light_sum = 0.0;
  for (std::size_t i = 0; i < *n; ++i) {
    std::array<float, 3> nits{};
    for (int c = 0; c < 3; ++c) {
      const float v = rgb[3 * i + c];
      nits[c] = std::isfinite(v) ? std::max(v, 0.0f) * HDR_REFERENCE_WHITE : 0.0f;
      const auto code = base::round_to<std::uint16_t>(pq_encode(nits[c]) * 65535.0f);
      coded[6 * i + 2 * c] = static_cast<std::uint8_t>(code >> 8);
      coded[6 * i + 2 * c + 1] = static_cast<std::uint8_t>(code);
      max_light = std::max(max_light, nits[c]);
    }
    frame_light_sum += 0.2627 * nits[0] + 0.678 * nits[1] + 0.0593 * nits[2];
  }
  const auto level = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::ceil(v), 1.0, 10000.0)); };
  const std::uint32_t max_cll = level(max_light);
  const std::uint32_t max_fall = level(frame_light_sum / static_cast<double>(*n));

  const Header h{width, height, 16, 2, std::size_t{width} * 6, 6};
  auto idat = image_data(h, coded.data());
  if (!idat) return std::unexpected(idat.error());
  ChunkWriter w;
  w.chunk("IHDR", ihdr(h));
  metadata_chunks(w, metadata, false);
  // BT.2020 primaries, PQ transfer, RGB (identity matrix), full range.
  const std::array<std::uint8_t, 4> cicp = {9, 16, 0, 1};
  w.chunk("cICP", cicp);
  std::vector<std::uint8_t> clli;
  put32(clli, max_cll * 10000);
  put32(clli, max_fall * 10000);
  w.chunk("cLLI", clli);
  data_chunks(w, *idat);
  return w.take();
}

}  // namespace osprane::codecs::encode
