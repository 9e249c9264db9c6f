#include "raw/decoders/srw.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/format.h"
#include "base/parallel.h"
#include "meta/exif.h"
#include "raw/codecs/unpack.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/image.h"
#include "tiff/reader.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::srw {
namespace {

namespace note_tag = tiff::samsung_note_tag;

constexpr std::size_t kKeyLength = 11;
constexpr std::uint16_t kWords16 = 32769;
constexpr std::uint16_t kPacked12 = 32770;
constexpr std::uint16_t kLastSamsungCode = 32773;
constexpr std::size_t kMinMaskRun = 4;

const tiff::Ifd* raw_directory(const tiff::Tiff& tiff) {
  for (const tiff::Ifd* ifd : tiff.all_ifds()) {
    const auto compression = ifd->u16(tiff::tag::Compression);
    if (compression && *compression >= kWords16 && *compression <= kLastSamsungCode &&
        ifd->contains(tiff::tag::ImageWidth)) {
      return ifd;
    }
  }
  return nullptr;
}

// A plain directory at the MakerNote's data, offsets counted from there.
std::optional<tiff::Ifd> maker_note(io::Bytes bytes, const tiff::Tiff& tiff) {
  const tiff::Ifd* exif = tiff.exif();
  const tiff::Entry* entry = exif ? exif->get(tiff::tag::MakerNote) : nullptr;
  if (!entry) return std::nullopt;
  tiff::TiffLimits limits;
  limits.max_ifds = 4;
  limits.max_depth = 1;
  limits.children = false;
  auto parsed = tiff::reader::parse_ifd_at(bytes, entry->offset, tiff.byte_order, entry->offset, false, limits);
  if (!parsed) return std::nullopt;
  return std::move(parsed->ifd);
}

Rect active_area(const tiff::Ifd* note, std::uint64_t width, std::uint64_t height) {
  const Rect whole{0, 0, width, height};
  const auto area = note ? note->u64s(note_tag::SensorArea) : std::nullopt;
  if (!area || area->size() != 8) return whole;
  const std::uint64_t left = (*area)[4], top = (*area)[5], right = (*area)[6], bottom = (*area)[7];
  if (!(left < right && right <= width && top < bottom && bottom <= height)) return whole;
  return {left, top, right - left, bottom - top};
}

// The white level of the samples of every third active row.
float estimated_white(std::span<const std::uint16_t> samples, std::size_t width, Rect active, std::uint32_t depth) {
  std::vector<std::uint16_t> rows;
  for (std::size_t y = active.y; y < active.y + active.height; y += 3) {
    const std::size_t start = y * width + active.x;
    if (start + active.width > samples.size()) continue;
    rows.insert(rows.end(), samples.begin() + static_cast<std::ptrdiff_t>(start),
                samples.begin() + static_cast<std::ptrdiff_t>(start + active.width));
  }
  return white_from_data(rows, depth);
}

// The mean of `count` samples from `first`, `step` apart; positions past
// the data add nothing.
double sparse_mean(std::span<const std::uint16_t> samples, std::size_t first, std::size_t step, std::size_t count) {
  if (count == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = first + i * step;
    if (at < samples.size()) sum += samples[at];
  }
  return sum / static_cast<double>(count);
}

// The longest run of dark lines in [first, end); the first on ties.
IndexRange longest_dark(std::size_t first, std::size_t end, const auto& dark) {
  IndexRange best{0, 0};
  std::size_t run_start = first;
  for (std::size_t i = first; i < end; ++i) {
    if (!dark(i)) {
      run_start = i + 1;
      continue;
    }
    if (i + 1 - run_start > best.end - best.first) best = {run_start, i + 1};
  }
  return best;
}

}  // namespace

std::optional<std::vector<std::int64_t>> keyed(const tiff::Ifd& note, std::uint16_t tag, int sign) {
  const auto key = note.u64s(note_tag::EncryptionKey);
  const auto values = note.f64s(tag);
  if (!key || key->size() != kKeyLength || !values) return std::nullopt;
  std::vector<std::int64_t> out;
  out.reserve(values->size());
  for (std::size_t i = 0; i < values->size(); ++i) {
    const double v = (*values)[i];
    const std::int64_t whole = std::isfinite(v) ? static_cast<std::int64_t>(std::clamp(std::trunc(v), -9.0e15, 9.0e15)) : 0;
    const auto k = static_cast<std::int32_t>(static_cast<std::uint32_t>((*key)[i % kKeyLength]));
    out.push_back(whole + sign * static_cast<std::int64_t>(k));
  }
  return out;
}

bool lsb_is_smoother(io::Bytes strip, std::size_t width, std::size_t height) {
  const std::size_t row_bytes = width / 2 * 3;
  const std::size_t first = height / 5;
  const std::size_t end = 4 * height / 5;
  const std::size_t step = std::max<std::size_t>(1, 3 * height / 320);
  if (width < 2 || row_bytes == 0) return false;
  std::vector<std::uint16_t> msb(width), lsb(width);
  std::uint64_t msb_sum = 0, lsb_sum = 0;
  for (std::size_t y = first; y < end; y += step) {
    if (y * row_bytes + row_bytes > strip.size()) break;
    const io::Bytes row = strip.subspan(y * row_bytes, row_bytes);
    unpack::unpack_msb(row, 12, msb);
    unpack::unpack_lsb(row, 12, lsb);
    for (std::size_t x = 0; x + 2 < width; ++x) {
      msb_sum += static_cast<std::uint64_t>(std::abs(msb[x] - msb[x + 2]));
      lsb_sum += static_cast<std::uint64_t>(std::abs(lsb[x] - lsb[x + 2]));
    }
  }
  return lsb_sum < msb_sum;
}

BlackLevel masked_black(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height, Rect active,
                        float white) {
  if (samples.empty() || width == 0) return BlackLevel::uniform(0.0f);
  const double threshold = 0.015 * white;
  const std::size_t x0 = active.x, y0 = active.y;
  const std::size_t column_count = (active.height + 6) / 7;
  const std::size_t row_count = (active.width + 6) / 7;
  const auto dark_column = [&](std::size_t c) {
    return sparse_mean(samples, y0 * width + c, 7 * width, column_count) < threshold;
  };
  const auto dark_row = [&](std::size_t r) { return sparse_mean(samples, r * width + x0, 7, row_count) < threshold; };
  const std::size_t right_end = width >= 2 ? width - 2 : 0;
  const std::size_t bottom_end = height >= 2 ? height - 2 : 0;

  struct Band {
    IndexRange run;
    bool columns;
  };
  const Band bands[] = {
      {longest_dark(x0 + active.width, right_end, dark_column), true},
      {x0 >= 3 ? longest_dark(2, x0, dark_column) : IndexRange{}, true},
      {longest_dark(y0 + active.height, bottom_end, dark_row), false},
      {y0 >= 3 ? longest_dark(2, y0, dark_row) : IndexRange{}, false},
  };
  for (const Band& band : bands) {
    if (band.run.end - band.run.first < kMinMaskRun) continue;
    if (band.columns) {
      return black_from_columns(samples, width, band.run, {y0, y0 + active.height}, {x0, y0});
    }
    return black_from_columns(samples, width, {x0, x0 + active.width}, band.run, {x0, y0});
  }
  return BlackLevel::uniform(0.0f);
}

Rect picture_crop(const tiff::Tiff& tiff, std::size_t aw, std::size_t ah) {
  const Rect whole{0, 0, aw, ah};
  const tiff::Ifd* exif = tiff.exif();
  const auto px = exif ? exif->u32(tiff::tag::PixelXDimension) : std::nullopt;
  const auto py = exif ? exif->u32(tiff::tag::PixelYDimension) : std::nullopt;
  if (!px || !py || *px == 0 || *py == 0 || *px > aw || *py > ah) return whole;
  if (*px != aw && *py != ah) return whole;
  return {(aw - *px) / 2, (ah - *py) / 2, *px, *py};
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  if (tiff.ifds.empty()) return std::unexpected(RawError::corrupt("SRW without IFDs"));
  const tiff::Ifd* raw = raw_directory(tiff);
  if (!raw) return std::unexpected(RawError::unsupported("Samsung raw image not found"));
  auto layout = raw->image();
  if (!layout) return std::unexpected(RawError::tiff(layout.error()));
  const tiff::image::ImageInfo& info = *layout;
  const std::uint64_t width = info.width, height = info.height;
  const std::uint64_t pixels = width * height;
  if (pixels == 0 || pixels > kMaxPixels) return std::unexpected(RawError::limit("image too large"));
  const auto chunks = info.chunks(bytes.size());
  const std::uint64_t total = chunks_length(chunks);
  const std::uint16_t compression = info.compression;
  const bool fits = (compression == kWords16 && total == 2 * pixels) ||
                    (compression == kPacked12 && width % 2 == 0 && total == 12 * pixels / 8);
  if (!fits || chunks.size() != 1) {
    return std::unexpected(RawError::unsupported(
        base::format("Samsung compressed raw (compression {}, {:.2} stored bits per sample)", compression,
                     static_cast<double>(total) * 8 / static_cast<double>(pixels))));
  }

  U16Samples samples;
  if (!header_only) {
    const auto strip = tiff::image::chunk_bytes(bytes, chunks.front());
    if (!strip) return std::unexpected(RawError::corrupt("SRW strip outside file"));
    samples = U16Samples(pixels);
    if (compression == kWords16) {
      const std::size_t words = std::min<std::size_t>(strip->size() / 2, pixels);
      for (std::size_t i = 0; i < words; ++i) samples[i] = io::load_le<std::uint16_t>(*strip, 2 * i);
    } else {
      const bool lsb = lsb_is_smoother(*strip, width, height);
      const std::size_t row_bytes = width / 2 * 3;
      base::par_rows(std::span<std::uint16_t>(samples.data(), samples.size()), width,
                     [&](std::size_t y, std::span<std::uint16_t> row) {
                       if (y * row_bytes >= strip->size()) return;
                       const io::Bytes run = strip->subspan(y * row_bytes, std::min(row_bytes, strip->size() - y * row_bytes));
                       if (lsb) {
                         unpack::unpack_lsb(run, 12, row);
                       } else {
                         unpack::unpack_msb(run, 12, row);
                       }
                     });
    }
  }
  const std::span<const std::uint16_t> view(samples.data(), samples.size());

  const auto note = maker_note(bytes, tiff);
  const tiff::Ifd* note_ifd = note ? &*note : nullptr;
  const Rect area = active_area(note_ifd, width, height);
  auto cfa = cfa_from_tags(*raw);
  if (!cfa) return std::unexpected(RawError::unsupported("Samsung raw without a 2x2 CFAPattern"));

  std::optional<float> tag_white;
  if (const auto whites = note_ifd ? keyed(*note_ifd, note_tag::WhiteLevels, +1) : std::nullopt;
      whites && whites->size() == 12 &&
      std::all_of(whites->begin() + 4, whites->end(), [&](std::int64_t v) { return v == (*whites)[4]; }) &&
      (*whites)[4] >= 255 && (*whites)[4] <= 65535) {
    tag_white = static_cast<float>((*whites)[4]);
  }
  const std::uint32_t depth =
      tag_white ? static_cast<std::uint32_t>(std::bit_width(static_cast<std::uint32_t>(*tag_white)))
                : std::clamp<std::uint32_t>(info.bits_per_sample.front(), 8, 16);
  float white = tag_white.value_or(4095.0f);
  if (!samples.empty()) {
    const float estimate = estimated_white(view, width, area, depth);
    white = tag_white ? (std::isnan(estimate) ? *tag_white : std::min(estimate, *tag_white)) : estimate;
  }

  BlackLevel black;
  const auto blacks = note_ifd ? keyed(*note_ifd, note_tag::BlackLevels, -1) : std::nullopt;
  if (blacks && blacks->size() == 4 &&
      std::all_of(blacks->begin(), blacks->end(), [](std::int64_t v) { return v >= 0 && v <= 65535; }) &&
      std::any_of(blacks->begin(), blacks->end(), [](std::int64_t v) { return v > 0; })) {
    const auto& v = *blacks;
    black = black_by_color(*cfa, {area.x, area.y}, static_cast<float>(v[0]), static_cast<float>((v[1] + v[2]) / 2),
                           static_cast<float>(v[3]));
  } else {
    black = masked_black(view, width, height, area, white);
  }

  std::optional<std::array<float, 3>> as_shot;
  if (const auto levels = note_ifd ? keyed(*note_ifd, note_tag::WhiteBalanceLevels, -1) : std::nullopt;
      levels && levels->size() == 4 && std::all_of(levels->begin(), levels->end(), [](std::int64_t v) { return v > 0; })) {
    const double g = static_cast<double>((*levels)[1] + (*levels)[2]) / 2;
    as_shot = std::array<float, 3>{static_cast<float>((*levels)[0] / g), 1.0f, static_cast<float>((*levels)[3] / g)};
  }

  RawImage image = start_image(RawFormat::Srw, tiff);
  const Rect crop = picture_crop(tiff, area.width, area.height);
  image.width = width;
  image.height = height;
  image.bits_per_sample = depth;
  image.cfa = std::move(cfa);
  image.black = std::move(black);
  image.white = {white};
  image.as_shot_wb = as_shot;
  image.active_area = area;
  image.crop = crop;
  return finish_image(std::move(image), std::move(samples), crop, header_only);
}

}  // namespace osprane::raw::vendor::srw
