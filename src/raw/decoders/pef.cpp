#include "raw/decoders/pef.h"

#include <algorithm>
#include <array>
#include "base/format.h"
#include <vector>

#include "meta/exif.h"
#include "raw/codecs/pef_rows.h"
#include "raw/containers/tiffraw.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/image.h"
#include "tiff/makernote.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::pef {
namespace {

namespace note_tag = tiff::pentax_note_tag;

constexpr std::size_t kTableHeader = 14;
constexpr std::size_t kMaxExtraCodes = 5;
constexpr std::size_t kBaseCodes = 12;
constexpr std::size_t kMinTrimmedSide = 256;
constexpr std::size_t kMaxTrim = 64;

// Exactly `count` numbers of the tag, or nothing.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(const tiff::Ifd& ifd, std::uint16_t tag) {
  const auto values = ifd.f64s(tag);
  if (!values || values->size() != N) return std::nullopt;
  std::array<double, N> out{};
  std::copy(values->begin(), values->end(), out.begin());
  return out;
}

std::optional<Rect> note_area(const tiff::Ifd* note, std::uint64_t width, std::uint64_t height) {
  if (!note) return std::nullopt;
  const auto origin = note->u64s(note_tag::ImageAreaOffset);
  const auto size = note->u64s(note_tag::RawImageSize);
  if (!origin || origin->size() != 2 || !size || size->size() != 2) return std::nullopt;
  const std::uint64_t x = (*origin)[0], y = (*origin)[1], w = (*size)[0], h = (*size)[1];
  std::uint64_t right = 0, bottom = 0;
  if (w == 0 || h == 0 || __builtin_add_overflow(x, w, &right) || __builtin_add_overflow(y, h, &bottom) ||
      right > width || bottom > height) {
    return std::nullopt;
  }
  return Rect{x, y, w, h};
}

std::uint64_t declared_bytes(const tiff::image::ImageInfo& info) {
  std::uint64_t total = 0;
  for (std::uint64_t count : info.byte_counts) {
    if (__builtin_add_overflow(total, count, &total)) return UINT64_MAX;
  }
  return total;
}

// PackBits-tagged strips that are in fact stored plain: each strip holds
// exactly its rows of packed samples.
bool plain_packbits(const tiff::image::ImageInfo& info) {
  const std::uint32_t bits = info.bits_per_sample.front();
  if (bits < 1 || bits > 16 || info.samples_per_pixel != 1 || info.planar_config != 1 || info.tiled() ||
      info.offsets.size() != info.byte_counts.size() || info.offsets.empty()) {
    return false;
  }
  const std::uint64_t row_bytes = (std::uint64_t{bits} * info.width + 7) / 8;
  const std::uint64_t rows_per_strip = std::get<tiff::image::StripLayout>(info.layout).rows_per_strip;
  for (std::size_t i = 0; i < info.byte_counts.size(); ++i) {
    const std::uint64_t first_row = i * rows_per_strip;
    const std::uint64_t rows = first_row >= info.height ? 0 : std::min<std::uint64_t>(rows_per_strip, info.height - first_row);
    if (info.byte_counts[i] != row_bytes * rows) return false;
  }
  return true;
}

RawResult<RawData> huffman_samples(io::Bytes bytes, const tiff::image::ImageInfo& info,
                                   const std::optional<tiff::makernote::MakerNote>& note, bool skip) {
  if (!note) return std::unexpected(RawError::corrupt("compressed PEF without maker note"));
  const auto record = note->ifd.bytes(note_tag::HuffmanTable);
  if (!record) return std::unexpected(RawError::unsupported("compressed PEF without a Huffman table"));
  auto huffman = table(*record, note->byte_order == io::ByteOrder::Big);
  if (!huffman) return std::unexpected(huffman.error());
  const auto chunks = info.chunks(bytes.size());
  if (chunks.empty()) return std::unexpected(RawError::corrupt("PEF without image data"));
  const std::uint64_t start = chunks.front().offset;
  if (start > bytes.size()) return std::unexpected(RawError::corrupt("PEF data outside file"));
  std::uint64_t total = 0;
  for (const auto& chunk : chunks) total = total + chunk.len < total ? UINT64_MAX : total + chunk.len;
  const std::uint64_t length = std::min<std::uint64_t>(std::max(chunks.front().len, total), bytes.size() - start);
  if (skip) return RawData{};
  auto samples = decode_huffman(bytes.subspan(start, length), *huffman, info.width, info.height,
                                info.bits_per_sample.front());
  if (!samples) return std::unexpected(samples.error());
  return RawData(std::move(*samples));
}

// The mean of samples along one line: `count` positions from `first`,
// `step` apart; positions past the data count as 0.
double line_mean(std::span<const std::uint16_t> samples, std::size_t first, std::size_t step, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = first + i * step;
    if (at < samples.size()) sum += samples[at];
  }
  return sum / static_cast<double>(count);
}

struct Trim {
  std::size_t start = 0;
  std::size_t length = 0;
};

// Trims one axis of n lines whose profile is `profile(i)`.
template <class Profile>
Trim trim_axis(std::size_t n, const Profile& profile, double black, double threshold, double range) {
  const auto level = [&](std::size_t i) { return profile(i) - black; };
  const auto faint = [&](double v) { return v > 0 && v < 0.01 * range ? v : 0.0; };

  std::size_t bright = 0;
  while (bright < kMaxTrim && bright < n && level(bright) >= 0.98 * range) ++bright;
  std::size_t lead = 0;
  if (bright < kMaxTrim) {
    const double limit = threshold + faint(level(bright));
    std::size_t i = bright;
    while (i < kMaxTrim && level(i) < limit) ++i;
    lead = i == bright ? 0 : i;
  }

  std::size_t bright_tail = 0;
  while (bright_tail < kMaxTrim && bright_tail < n && level(n - 1 - bright_tail) >= 0.98 * range) ++bright_tail;
  std::size_t tail = 0;
  if (bright_tail < kMaxTrim) {
    const double limit = threshold + faint(level(n - 1 - bright_tail));
    std::size_t dark = 0;
    while (true) {
      if (!(level(n - 1 - bright_tail - dark) < limit)) {
        tail = dark == 0 ? 0 : bright_tail + dark;
        break;
      }
      ++dark;
      if (bright_tail + dark >= kMaxTrim) {
        tail = kMaxTrim;
        break;
      }
    }
  }
  Trim trim;
  trim.start = (lead + 1) & ~std::size_t{1};
  trim.length = (n - tail - trim.start) & ~std::size_t{1};
  return trim;
}

}  // namespace

RawResult<Huffman> table(io::Bytes record, bool big_endian) {
  if (record.size() < 2) return std::unexpected(RawError::corrupt("PEF Huffman table too short"));
  const io::ByteOrder order = big_endian ? io::ByteOrder::Big : io::ByteOrder::Little;
  const std::size_t k = io::load<std::uint16_t>(record, 0, order);
  const std::size_t n = k + kBaseCodes;
  if (k > kMaxExtraCodes || record.size() < kTableHeader + 3 * n) {
    return std::unexpected(
        RawError::corrupt(base::format("PEF Huffman table: {} symbols in {} bytes", n, record.size())));
  }
  std::vector<HuffmanCode> codes(n);
  for (std::size_t i = 0; i < n; ++i) {
    codes[i].code = io::load<std::uint16_t>(record, kTableHeader + 2 * i, order) & 0x0FFF;
    codes[i].length = record[kTableHeader + 2 * n + i];
  }
  return Huffman::build(codes);
}

Rect dark_trimmed(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height,
                  std::optional<float> black, float white) {
  const Rect whole{0, 0, width, height};
  if (width < kMinTrimmedSide || height < kMinTrimmedSide) return whole;
  const std::size_t sx = width >> 8;
  const std::size_t sy = height >> 8;
  const std::size_t rows_sampled = (height + sy - 1) / sy;
  const std::size_t columns_sampled = (width + sx - 1) / sx;
  const auto column_profile = [&](std::size_t c) { return line_mean(samples, c, sy * width, rows_sampled); };
  const auto row_profile = [&](std::size_t r) { return line_mean(samples, r * width, sx, columns_sampled); };

  const std::size_t centre_step = width >> 6;
  const std::size_t centre_first = width / 4;
  const std::size_t centre_span = 3 * width / 4 - centre_first;
  const std::size_t centre_count = (centre_span + centre_step - 1) / centre_step;
  double centre = 0.0;
  for (std::size_t k = 0; k < centre_count; ++k) centre += column_profile(centre_first + k * centre_step);
  centre *= 0.03125;

  const double b = black.value_or(0.0f);
  const double threshold = black ? std::max((white - b) / 256.0, 16.0) : 0.05 * centre;
  if (threshold >= centre - b) return whole;
  const double range = white - b;
  const Trim columns = trim_axis(width, column_profile, b, threshold, range);
  const Trim rows = trim_axis(height, row_profile, b, threshold, range);
  return {columns.start, rows.start, columns.length, rows.length};
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  const tiff::Ifd& ifd0 = tiff.ifds.front();
  auto layout = ifd0.image();
  if (!layout) return std::unexpected(RawError::tiff(layout.error()));
  const tiff::image::ImageInfo& info = *layout;
  const std::uint64_t width = info.width;
  const std::uint64_t height = info.height;
  if (width == 0 || height == 0 || width * height > kMaxPixels) {
    return std::unexpected(RawError::limit("image too large"));
  }
  const std::uint32_t bits = info.bits_per_sample.front();
  const auto note = exif_maker_note(bytes, tiff);
  const tiff::Ifd* note_ifd = note ? &note->ifd : nullptr;
  const auto given_area = note_area(note_ifd, width, height);
  const bool skip = header_only && given_area.has_value();
  const bool big_endian = tiff.byte_order == io::ByteOrder::Big;

  RawResult<RawData> data = std::unexpected(RawError::unsupported(base::format("PEF compression {}", info.compression)));
  if (info.compression == 1) {
    const bool words = declared_bytes(info) >= 2 * width * height;
    data = tiffraw::read_image_in(skip, bytes, info, big_endian,
                                  words ? tiffraw::Packing::Word16 : tiffraw::Packing::Msb);
  } else if (info.compression == 32773 && plain_packbits(info)) {
    tiff::image::ImageInfo plain = info;
    plain.compression = 1;
    data = tiffraw::read_image_in(skip, bytes, plain, big_endian, tiffraw::Packing::Msb);
  } else if (info.compression == 65535) {
    data = huffman_samples(bytes, info, note, skip);
  }
  if (!data) return std::unexpected(data.error());
  if (data->is_f32()) return std::unexpected(RawError::unsupported("float PEF"));
  const std::span<const std::uint16_t> samples(data->u16()->data(), data->u16()->size());

  const float white = white_from_data(samples, bits);
  const auto black_point = note_ifd ? numbers<4>(*note_ifd, note_tag::BlackPoint) : std::nullopt;
  std::optional<float> black_mean;
  if (black_point) {
    black_mean = static_cast<float>(((*black_point)[0] + (*black_point)[1] + (*black_point)[2] + (*black_point)[3]) * 0.25);
  }
  const Rect area = given_area ? *given_area : dark_trimmed(samples, width, height, black_mean, white);

  Cfa cfa = cfa_from_tags(ifd0).value_or(cfa_from_exif(tiff).value_or(Cfa::bayer_static("BGGR")));

  BlackLevel black;
  if (black_point) {
    const auto& v = *black_point;
    black = black_by_color(cfa, {area.x, area.y}, static_cast<float>(v[0]), static_cast<float>((v[1] + v[2]) / 2),
                           static_cast<float>(v[3]));
  } else if (area.x >= 4) {
    black = black_from_columns(samples, width, {0, area.x - 2}, {0, height}, {area.x, area.y});
  }

  std::optional<std::array<float, 3>> as_shot;
  if (const auto levels = note_ifd ? numbers<4>(*note_ifd, note_tag::WhiteBalanceLevels) : std::nullopt;
      levels && std::all_of(levels->begin(), levels->end(), [](double v) { return v > 0; })) {
    const double g = ((*levels)[1] + (*levels)[2]) / 2;
    as_shot = std::array<float, 3>{static_cast<float>((*levels)[0] / g), 1.0f, static_cast<float>((*levels)[3] / g)};
  }

  RawImage image = start_image(RawFormat::Pef, tiff);
  image.width = width;
  image.height = height;
  image.bits_per_sample = bits;
  image.cfa = std::move(cfa);
  image.black = std::move(black);
  image.white = {white};
  image.as_shot_wb = as_shot;
  image.active_area = area;
  image.crop = {0, 0, area.width, area.height};
  // Header only, samples decoded to measure the area are not handed on.
  return finish_image(std::move(image), header_only ? RawData() : std::move(*data), area, header_only);
}

}  // namespace osprane::raw::vendor::pef
