#include "raw/decoders/cr2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/format.h"
#include "base/numbers.h"
#include "meta/exif.h"
#include "ljpeg/ljpeg.h"
#include "raw/decoders/cr2_sraw.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::cr2 {
namespace {

namespace note = tiff::canon_note_tag;

// A white balance from four levels in the order R, G1, G2, B: the greens
// agree within 5 % and both factors lie in [0.25, 6).
std::optional<std::array<float, 3>> balance_of(float r, float g1, float g2, float b) {
  if (std::abs(g1 - g2) > 0.05f * g1) return std::nullopt;
  const float g = (g1 + g2) * 0.5f;
  const float rg = r / g, bg = b / g;
  if (!(rg >= 0.25f && rg < 6.0f && bg >= 0.25f && bg < 6.0f)) return std::nullopt;
  return std::array<float, 3>{rg, 1.0f, bg};
}

// The slice widths of the raw directory's slice tag, or one slice of the
// whole frame line.
std::vector<std::uint64_t> slice_widths(const tiff::Ifd& raw, std::uint64_t line) {
  const auto tag = raw.u64s(tiff::tag::CanonSlices);
  if (!tag || tag->size() != 3 || (*tag)[1] == 0 || (*tag)[2] == 0) return {line};
  std::vector<std::uint64_t> widths(std::min((*tag)[0], kMaxSlices), (*tag)[1]);
  widths.push_back((*tag)[2]);
  return widths;
}

}  // namespace

const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff) {
  if (tiff.ifds.size() > 3) return &tiff.ifds[3];
  for (std::size_t i = tiff.ifds.size(); i-- > 0;) {
    if (tiff.ifds[i].contains(tiff::tag::CanonSlices)) return &tiff.ifds[i];
  }
  return nullptr;
}

std::optional<Cfa> cfa_from_tag(std::optional<std::uint64_t> code) {
  if (!code || *code < 1 || *code > 4) return std::nullopt;
  constexpr const char* kPatterns[] = {"RGGB", "BGGR", "GBRG", "GRBG"};
  return Cfa::bayer_static(kPatterns[*code - 1]);
}

std::vector<std::uint64_t> words(io::Bytes bytes, io::ByteOrder order) {
  std::vector<std::uint64_t> out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(io::load<std::uint16_t>(bytes, i, order));
  return out;
}

std::optional<std::vector<std::uint64_t>> color_data_words(const tiff::makernote::MakerNote& maker) {
  const tiff::Value* value = maker.ifd.value(note::ColorData);
  if (!value) return std::nullopt;
  if (value->type() == tiff::Type::Byte || value->type() == tiff::Type::Undefined) {
    const auto bytes = value->elements<std::uint8_t>();
    return words(io::Bytes(bytes.data(), bytes.size()), maker.byte_order);
  }
  return value->to_u64_vec();
}

std::optional<std::array<float, 3>> color_data_balance(const std::vector<std::uint64_t>& w) {
  if (w.size() < 67) return std::nullopt;
  for (std::size_t k : {63, 25, 24, 34, 71, 85, 105, 69, 77}) {
    if (k + 4 > w.size()) return std::nullopt;
    const std::uint64_t r = w[k], g1 = w[k + 1], g2 = w[k + 2], b = w[k + 3];
    if (g1 > 16384 || r < 64 || b < 64 || g1 < 256 || g2 < 256) continue;
    if (auto balance = balance_of(static_cast<float>(r), static_cast<float>(g1), static_cast<float>(g2),
                                  static_cast<float>(b))) {
      return balance;
    }
  }
  return std::nullopt;
}

std::optional<std::array<float, 3>> shot_info_balance(const tiff::makernote::MakerNote& maker) {
  const auto shot = maker.ifd.u64s(note::ShotInfo);
  if (!shot || shot->size() <= 7) return std::nullopt;
  std::size_t offset = 0;
  switch ((*shot)[7]) {
    case 0: offset = 8; break;
    case 1: offset = 40; break;
    case 2: offset = 72; break;
    case 3: offset = 104; break;
    case 4: offset = 136; break;
    case 5: offset = 200; break;
    case 15: offset = 264; break;
    case 16: offset = 296; break;
    case 17: offset = 232; break;
    default: return std::nullopt;
  }
  const auto table = maker.ifd.bytes(note::WhiteBalanceTable);
  if (!table || offset + 16 > table->size()) return std::nullopt;
  std::array<std::int32_t, 4> v{};  // G, R, B, G
  for (std::size_t i = 0; i < 4; ++i) v[i] = io::load<std::int32_t>(*table, offset + 4 * i, maker.byte_order);
  const auto [a, b, c, d] = v;
  if (a > 16384 || a <= 255 || b <= 63 || c <= 63 || d <= 255) return std::nullopt;
  return balance_of(static_cast<float>(b), static_cast<float>(a), static_cast<float>(d), static_cast<float>(c));
}

std::optional<Rect> sensor_area(const tiff::makernote::MakerNote* maker, std::size_t width, std::size_t height) {
  if (!maker) return std::nullopt;
  const auto v = maker->ifd.u64s(note::SensorInfo);
  if (!v || v->size() <= 8) return std::nullopt;
  const std::uint64_t left = (*v)[5], top = (*v)[6], right = (*v)[7], bottom = (*v)[8];
  if (bottom < height && left < right && top < bottom && right < width) {
    return Rect{left, top, right - left + 1, bottom - top + 1};
  }
  return std::nullopt;
}

std::vector<double> column_means(std::span<const std::uint16_t> samples, std::size_t width, Rect active) {
  std::vector<double> means;
  const std::size_t limit = std::min(active.x < 2 ? 0 : active.x - 2, width);
  if (limit < 4 || active.height == 0) return means;
  const std::size_t step = std::max<std::size_t>(active.height / 256, 1);
  for (std::size_t c = 2; c < limit; ++c) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t y = active.y; y < active.y + active.height; y += step) {
      const std::size_t i = y * width + c;
      if (i >= samples.size()) continue;
      sum += samples[i];
      ++count;
    }
    if (count == 0) break;
    means.push_back(sum / static_cast<double>(count));
  }
  return means;
}

std::pair<std::size_t, std::size_t> masked_columns(std::span<const std::uint16_t> samples, std::size_t width,
                                                   Rect active, float white) {
  const std::vector<double> means = column_means(samples, width, active);
  if (means.empty()) return {0, 0};
  std::vector<double> sorted = means;
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return base::total_order_less(a, b); });
  const double median = sorted[sorted.size() / 2];
  const double threshold = median + std::max((white - median) / 256, 16.0);
  for (std::size_t k = 0; k < means.size(); ++k) {
    if (means[k] > threshold) return {2, k >= 3 ? k : 2};
  }
  return {2, means.size() + 2};
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  const tiff::Ifd* raw = raw_ifd(tiff);
  if (!raw) return std::unexpected(RawError::corrupt("CR2 without raw IFD"));
  const auto raw_type = raw->u32(tiff::tag::CanonRawType);
  if (raw_type && *raw_type != 1 && *raw_type != 4) {
    return std::unexpected(RawError::unsupported(base::format("Canon raw type {}", *raw_type)));
  }
  const auto offset = raw->u64(tiff::tag::StripOffsets);
  if (!offset) return std::unexpected(RawError::tiff(tiff::TiffError::missing_tag(tiff::tag::StripOffsets)));
  const std::uint64_t length =
      raw->u64(tiff::tag::StripByteCounts).value_or(*offset < bytes.size() ? bytes.size() - *offset : 0);
  tiff::image::Chunk chunk;
  chunk.offset = *offset;
  chunk.len = length;
  const auto stream = tiff::image::chunk_bytes(bytes, chunk);
  if (!stream) return std::unexpected(RawError::corrupt("raw strip outside file"));

  std::optional<tiff::makernote::MakerNote> maker;
  if (const tiff::Ifd* exif = tiff.exif()) {
    if (const tiff::Entry* entry = exif->get(tiff::tag::MakerNote)) {
      maker = tiff::makernote::parse_makernote(bytes, entry->offset, entry->count(), tiff.byte_order);
    }
  }
  if (raw_type == 4u) {
    return sraw::decode({tiff, *raw, *stream, maker ? &*maker : nullptr, header_only, bytes});
  }

  const auto frame = ljpeg::frame_info(*stream);
  if (!frame) return std::unexpected(frame.error());
  const std::uint64_t total = std::uint64_t{frame->width} * frame->height * frame->components;
  RawImage image = start_image(RawFormat::Cr2, tiff);
  std::uint64_t count = total;
  if (header_only) {
    std::uint64_t xy = 0, xyc = 0;
    if (__builtin_mul_overflow(std::uint64_t{frame->width}, std::uint64_t{frame->height}, &xy) ||
        __builtin_mul_overflow(xy, std::uint64_t{frame->components}, &xyc) || xyc == 0) {
      return std::unexpected(RawError::corrupt("bad CR2 frame size"));
    }
    if (xyc > kMaxSamples) return std::unexpected(RawError::limit("lossless JPEG frame larger than expected"));
  }
  std::optional<ljpeg::Frame> decoded;
  if (!header_only) {
    auto f = ljpeg::decode(*stream, static_cast<std::size_t>(std::min(total, kMaxSamples)));
    if (!f) return std::unexpected(f.error());
    count = f->samples.size();
    decoded = std::move(*f);
  }

  const std::vector<std::uint64_t> widths = slice_widths(*raw, std::uint64_t{frame->width} * frame->components);
  std::uint64_t sum = 0;
  for (std::uint64_t w : widths) {
    if (__builtin_add_overflow(sum, w, &sum)) sum = 0;
  }
  if (sum == 0 || count % sum != 0) {
    return std::unexpected(
        RawError::corrupt(base::format("CR2 slices ({}) do not divide the frame ({} samples)", sum, count)));
  }
  const std::size_t width = static_cast<std::size_t>(sum);
  const std::size_t height = static_cast<std::size_t>(count / sum);

  U16Samples mosaic;
  if (decoded) {
    mosaic = U16Samples(width * height);
    const std::uint16_t* from = decoded->samples.data();
    std::size_t x0 = 0;
    for (std::uint64_t w : widths) {
      for (std::size_t r = 0; r < height; ++r) {
        std::memcpy(mosaic.data() + r * width + x0, from, w * sizeof(std::uint16_t));
        from += w;
      }
      x0 += static_cast<std::size_t>(w);
    }
  }
  const std::span<const std::uint16_t> samples(mosaic.data(), mosaic.size());

  const Rect active = sensor_area(maker ? &*maker : nullptr, width, height).value_or(Rect{0, 0, width, height});
  if (maker) {
    if (const auto color = color_data_words(*maker)) image.as_shot_wb = color_data_balance(*color);
    if (!image.as_shot_wb) image.as_shot_wb = shot_info_balance(*maker);
  }
  image.cfa = cfa_from_tag(raw->u64(tiff::tag::CanonCfaPattern)).value_or(Cfa::bayer_static("RGGB"));
  const float white = white_from_data(active_rows(samples, width, active), frame->precision);
  image.white = {white};
  const auto [first, end] = masked_columns(samples, width, active, white);
  if (end > first && end - first >= 2) {
    image.black = black_from_columns(samples, width, {first, end}, {active.y, active.y + active.height},
                                     {active.x, active.y});
  } else {
    image.black = BlackLevel::uniform(0);
  }

  image.width = width;
  image.height = height;
  image.bits_per_sample = frame->precision;
  image.active_area = active;
  image.crop = Rect{0, 0, active.width, active.height};
  return finish_image(std::move(image), std::move(mosaic), active, header_only);
}

}  // namespace osprane::raw::vendor::cr2
