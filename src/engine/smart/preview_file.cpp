#include "engine/smart/preview_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>

#include "base/parallel.h"
#include "codecs/decode.h"
#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "engine/files.h"
#include "engine/internal/file_access.h"
#include "json/codec.h"
#include "json/format.h"
#include "json/value.h"
#include "pipeline/tone_json.h"

namespace osprane::engine::smart {

namespace {

using raster::Rgb;
using raster::Rgba8;

// The sRGB code of a linear value under the encoder's rule (curve, × 255,
// round half away from zero), exactly, without a power function or a
// square root per sample. `at[k + 1]` is the smallest float whose code
// exceeds k (at[0] is minus infinity). `base[i]` is the code at the start
// of bucket i, the buckets cutting each power of two from 2^-13 up to 1
// into 256 by the float's own bits (everything below 2^-13 codes to 0);
// every bucket is narrower than a code step, so one comparison either side
// settles the code.
struct SrgbCodes {
  static constexpr std::uint32_t LOW_BITS = 0x39000000u;  // 2^-13
  static constexpr std::size_t BUCKETS = 13 * 256 + 2;
  std::array<float, 257> at{};
  std::array<std::uint8_t, BUCKETS> base{};

  static int code_by_formula(double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double x = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::floor(x * 255.0 + 0.5));
  }

  SrgbCodes() {
    at[0] = -INFINITY;
    for (int k = 0; k < 255; ++k) {
      // The encoded value (k + 0.5) / 255 mapped back through the curve,
      // then settled against the formula to the float.
      const double e = (k + 0.5) / 255.0;
      const double linear = e <= 12.92 * 0.0031308 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
      float t = static_cast<float>(linear);
      while (t > 0.0f && code_by_formula(std::nextafter(t, 0.0f)) > k) t = std::nextafter(t, 0.0f);
      while (code_by_formula(t) <= k) t = std::nextafter(t, 2.0f);
      at[static_cast<std::size_t>(k) + 1] = t;
    }
    at[256] = INFINITY;
    for (std::size_t i = 1; i < BUCKETS; ++i) {
      const auto start = std::bit_cast<float>(static_cast<std::uint32_t>(LOW_BITS + ((i - 1) << 15)));
      base[i] = static_cast<std::uint8_t>(code_by_formula(start));
    }
  }

  // v already divided by the scale; NaN and values at or below 0 give 0.
  std::uint8_t operator()(float v) const {
    float t = v > 0.0f ? v : 0.0f;
    t = t < 1.0f ? t : 1.0f;
    const auto bits = std::bit_cast<std::uint32_t>(t);
    const std::size_t i = bits < LOW_BITS ? 0 : ((bits - LOW_BITS) >> 15) + 1;
    const std::size_t c = base[i];
    return static_cast<std::uint8_t>(c + (t >= at[c + 1]) - (t < at[c]));
  }
};

const SrgbCodes& srgb_codes() {
  static const SrgbCodes table;
  return table;
}

// The header text between the magic and its line feed; nothing when the
// bytes do not begin with the magic or the line is not ended.
enum class HeaderFault : std::uint8_t { NotSmart, Unterminated };

std::expected<std::pair<std::string_view, std::size_t>, HeaderFault> header_line(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < MAGIC.size() ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()), MAGIC.size()) != MAGIC) {
    return std::unexpected(HeaderFault::NotSmart);
  }
  const auto* begin = bytes.data() + MAGIC.size();
  const auto* end = bytes.data() + bytes.size();
  const auto* lf = std::find(begin, end, std::uint8_t{'\n'});
  if (lf == end) return std::unexpected(HeaderFault::Unterminated);
  return std::pair{std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(lf - begin)),
                   static_cast<std::size_t>(lf - bytes.data()) + 1};
}

// A header field that is an unsigned integer.
std::optional<std::uint64_t> unsigned_field(const json::Value& header, std::string_view key) {
  const json::Value* v = header.find(key);
  if (v == nullptr || v->if_u64() == nullptr) return std::nullopt;
  return *v->if_u64();
}

// The parsed header of a file's first bytes, when the file is valid.
std::optional<json::Value> valid_header(const std::filesystem::path& path) {
  auto file = files::internal::FileSource::open(path.string());
  if (!file) return std::nullopt;
  auto length = file->length();
  if (!length) return std::nullopt;
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(*length, HEAD_BYTES)));
  if (!file->read_at(0, head)) return std::nullopt;
  auto line = header_line(head);
  if (!line) return std::nullopt;
  auto header = json::parse(line->first);
  if (!header) return std::nullopt;
  const auto w = unsigned_field(*header, "w");
  const auto h = unsigned_field(*header, "h");
  if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
  const std::size_t jpeg = line->second;
  if (head.size() < jpeg + 2 || head[jpeg] != 0xFF || head[jpeg + 1] != 0xD8) return std::nullopt;
  std::array<std::uint8_t, 2> tail{};
  if (!file->read_at(*length - 2, tail) || tail[0] != 0xFF || tail[1] != 0xD9) return std::nullopt;
  return std::move(*header);
}

// The larger value, passing over a NaN on either side (as fmax, inline).
inline float larger(float a, float b) { return (b > a || a != a) ? b : a; }

}  // namespace

std::uint8_t srgb_code(float linear) { return srgb_codes()(linear); }

float scale_of(const LinearImage& image) {
  const std::size_t n = image.pixel_count();
  const std::size_t width = image.width;
  // Each row's finite channel maxima, gathered in parallel at the start of
  // the row's own stretch, then packed together; the value at a rank does
  // not depend on their order.
  std::vector<float> samples(n);
  std::vector<std::size_t> kept(image.height);
  base::parallel_ranges(image.height, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      const Rgb* row = image.pixels.data() + y * width;
      float* out = samples.data() + y * width;
      std::size_t k = 0;
      for (std::size_t x = 0; x < width; ++x) {
        // A NaN channel is passed over; all three NaN stays NaN.
        const float m = larger(larger(row[x][0], row[x][1]), row[x][2]);
        out[k] = m;
        k += std::isfinite(m) ? 1 : 0;
      }
      kept[y] = k;
    }
  });
  std::size_t count = 0;
  for (std::size_t y = 0; y < image.height; ++y) {
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(y * width), kept[y],
                samples.begin() + static_cast<std::ptrdiff_t>(count));
    count += kept[y];
  }
  if (count == 0) return 1.0f;
  const std::size_t rank = std::min(static_cast<std::size_t>(static_cast<std::uint64_t>(count) * 9995 / 10000),
                                    count - 1);
  const auto last = samples.begin() + static_cast<std::ptrdiff_t>(count);
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(rank), last);
  const float value = samples[rank];
  return value < 1.0f ? 1.0f : value;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(const LinearImage& image,
                                                             const std::optional<pipeline::tone::CameraTone>& tone) {
  const float scale = scale_of(image);
  raster::Image<Rgba8> codes;
  codes.width = image.width;
  codes.height = image.height;
  codes.pixels.resize(image.pixel_count());
  const SrgbCodes& code = srgb_codes();
  base::par_rows(std::span<Rgba8>(codes.pixels.data(), codes.pixels.size()), image.width,
                 [&](std::size_t y, std::span<Rgba8> row) {
                   const Rgb* in = image.pixels.data() + y * image.width;
                   for (std::size_t x = 0; x < row.size(); ++x) {
                     for (std::size_t c = 0; c < 3; ++c) {
                       row[x][c] = code(in[x][c] / scale);
                     }
                     row[x][3] = 255;
                   }
                 });
  auto jpeg = codecs::encode::encode_jpeg(codecs::EncodeImage::rgba8(codes), JPEG_QUALITY,
                                          static_cast<std::uint8_t>(codecs::JpegSubsampling::S420), {});
  if (!jpeg) return std::unexpected(jpeg.error().message());

  std::string header = "{\"enc\":";
  header += std::to_string(ENCODING_VERSION);
  header += ",\"h\":";
  header += std::to_string(image.height);
  header += ",\"look_version\":";
  header += std::to_string(LOOK_VERSION);
  header += ",\"scale\":";
  json::append_f32(header, scale);
  if (tone) {
    header += ",\"tone\":";
    header += json::to_text(*tone);
  }
  header += ",\"w\":";
  header += std::to_string(image.width);
  header += "}";

  std::vector<std::uint8_t> out;
  out.reserve(MAGIC.size() + header.size() + 1 + jpeg->size());
  out.insert(out.end(), MAGIC.begin(), MAGIC.end());
  out.insert(out.end(), header.begin(), header.end());
  out.push_back('\n');
  out.insert(out.end(), jpeg->begin(), jpeg->end());
  return out;
}

std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  auto line = header_line(bytes);
  if (!line) {
    return std::unexpected(std::string(line.error() == HeaderFault::NotSmart ? NOT_A_SMART_PREVIEW : BAD_SMART_PREVIEW));
  }
  auto header = json::parse(line->first);
  if (!header) return std::unexpected(header.error().display());

  float scale = 1.0f;
  if (const json::Value* s = header->find("scale"); s != nullptr && s->is_number()) {
    scale = static_cast<float>(*s->as_f64());
    // The encoder never writes a scale below 1; anything else would hand
    // the renderer NaN, infinite or darkened pixels.
    if (!std::isfinite(scale) || scale < 1.0f) return std::unexpected(std::string(BAD_SMART_PREVIEW));
  }
  std::optional<pipeline::tone::CameraTone> tone;
  if (const json::Value* t = header->find("tone"); t != nullptr) {
    pipeline::tone::CameraTone read;
    if (json::read(*t, read)) tone = read;
  }

  codecs::DecodeOptions options;
  options.max_pixels = max_pixels;
  const auto jpeg = bytes.subspan(line->second);
  auto decoded = codecs::decode(io::Bytes(jpeg.data(), jpeg.size()), options);
  if (!decoded) return std::unexpected(decoded.error().message());
  Decoded out{std::move(decoded->image), tone};
  if (scale != 1.0f) {
    raster::par_rows(out.image.pixels, out.image.width, [&](std::size_t, std::span<Rgb> row) {
      for (Rgb& p : row) {
        p[0] *= scale;
        p[1] *= scale;
        p[2] *= scale;
      }
    });
  }
  return out;
}

std::expected<media::DecodedSource, std::string> load(const std::filesystem::path& path) {
  auto bytes = files::read_file(path.string());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = decode(*bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  media::DecodedSource source;
  source.image = std::make_shared<const LinearImage>(std::move(decoded->image));
  source.camera_tone = std::move(decoded->tone);
  return source;
}

bool is_valid(const std::filesystem::path& path) { return valid_header(path).has_value(); }

bool is_stale(const std::filesystem::path& path) {
  const auto header = valid_header(path);
  if (!header) return false;
  const auto look = unsigned_field(*header, "look_version");
  const auto enc = unsigned_field(*header, "enc");
  return !look || *look < LOOK_VERSION || !enc || *enc < ENCODING_VERSION;
}

}  // namespace osprane::engine::smart
