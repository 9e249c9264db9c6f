#include "raw/decoders/vendor.h"

#include <algorithm>
#include <array>

#include "base/numbers.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor {

std::vector<std::uint16_t> active_rows(std::span<const std::uint16_t> samples, std::size_t stride, Rect area) {
  std::vector<std::uint16_t> out;
  std::size_t bottom = 0;
  if (__builtin_add_overflow(area.y, area.height, &bottom)) return out;
  const std::size_t step = (area.height >> 9) | 1;
  for (std::size_t y = area.y; y < bottom;) {
    std::size_t start = 0;
    std::size_t end = 0;
    if (!__builtin_mul_overflow(y, stride, &start) && !__builtin_add_overflow(start, area.x, &start) &&
        !__builtin_add_overflow(start, area.width, &end) && end <= samples.size()) {
      out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(start),
                 samples.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (bottom - y <= step) break;
    y += step;
  }
  return out;
}

std::optional<Cfa> cfa_from_exif(const tiff::Tiff& tiff) {
  const tiff::Ifd* exif = tiff.exif();
  if (!exif) return std::nullopt;
  const auto bytes = exif->bytes(tiff::tag::ExifCfaPattern);
  if (!bytes || bytes->size() != 8) return std::nullopt;
  const auto is_two = [](std::uint8_t a, std::uint8_t b) { return (a == 0 && b == 2) || (a == 2 && b == 0); };
  if (!is_two((*bytes)[0], (*bytes)[1]) || !is_two((*bytes)[2], (*bytes)[3])) return std::nullopt;
  struct Arrangement {
    std::array<std::uint8_t, 4> cells;
    const char* name;
  };
  static constexpr Arrangement kBayer[] = {
      {{0, 1, 1, 2}, "RGGB"}, {{2, 1, 1, 0}, "BGGR"}, {{1, 2, 0, 1}, "GBRG"}, {{1, 0, 2, 1}, "GRBG"}};
  for (const auto& bayer : kBayer) {
    if (std::equal(bayer.cells.begin(), bayer.cells.end(), bytes->begin() + 4)) return Cfa::bayer_static(bayer.name);
  }
  return std::nullopt;
}

float white_from_data(std::span<const std::uint16_t> samples, std::uint32_t bits) {
  const std::uint32_t depth = std::min<std::uint32_t>(std::max<std::uint32_t>(bits, 1), 16);
  const std::size_t n = std::size_t{1} << depth;
  const float fallback = static_cast<float>(n - 1);
  const std::uint64_t count = samples.size();
  const std::uint64_t stride = std::max<std::uint64_t>(1, count / kWhiteSampleBudget);
  std::vector<std::uint64_t> bins(n, 0);
  for (std::uint64_t i = 0; i < count; i += stride) {
    if (samples[i] < n) ++bins[samples[i]];
  }
  const std::uint64_t threshold = std::max<std::uint64_t>(count / 20'000, 16);

  std::optional<std::size_t> top;
  std::uint64_t acc = 0;
  for (std::size_t bin = n; bin-- > 0;) {
    acc += bins[bin] * stride;
    if (acc > threshold / 2) {
      top = bin;
      break;
    }
  }
  if (!top) return fallback;
  const std::size_t w = std::max<std::size_t>(*top / 256, 1);
  const std::size_t lo1 = *top - std::min(w, *top);
  const std::size_t lo2 = lo1 - std::min(w, lo1);
  std::uint64_t hi = 0;
  for (std::size_t bin = lo1; bin < n; ++bin) hi += bins[bin];
  std::uint64_t lo = 0;
  for (std::size_t bin = lo2; bin < lo1; ++bin) lo += bins[bin];

  if (static_cast<float>(*top) <= 0.5f * fallback) return fallback;
  if (hi * stride < threshold) return fallback;
  if (hi < 4 * lo + 4) return fallback;
  return static_cast<float>(lo1);
}

BlackLevel black_from_columns(std::span<const std::uint16_t> samples, std::size_t width, IndexRange columns, IndexRange rows,
                              std::pair<std::size_t, std::size_t> origin) {
  const std::size_t held_rows = samples.size() / std::max<std::size_t>(width, 1);
  const std::size_t row_end = std::min(rows.end, held_rows);
  const std::size_t col_end = std::min(columns.end, width);
  if (rows.first >= row_end || columns.first >= col_end) return BlackLevel::uniform(0.0f);
  std::array<double, 4> sums{};
  std::array<std::uint64_t, 4> counts{};
  for (std::size_t y = rows.first; y < row_end; ++y) {
    const std::size_t row_parity = (y - origin.second) & 1;
    for (std::size_t x = columns.first; x < col_end; ++x) {
      const std::size_t cell = 2 * row_parity + ((x - origin.first) & 1);
      sums[cell] += samples[y * width + x];
      ++counts[cell];
    }
  }
  if (std::any_of(counts.begin(), counts.end(), [](std::uint64_t c) { return c == 0; })) {
    return BlackLevel::uniform(0.0f);
  }
  BlackLevel black;
  black.values.resize(4);
  for (std::size_t cell = 0; cell < 4; ++cell) {
    black.values[cell] = static_cast<float>(sums[cell] / static_cast<double>(counts[cell]));
  }
  black.repeat_rows = 2;
  black.repeat_cols = 2;
  return black;
}

std::optional<tiff::makernote::MakerNote> exif_maker_note(io::Bytes bytes, const tiff::Tiff& tiff) {
  const tiff::Ifd* exif = tiff.exif();
  const tiff::Entry* entry = exif ? exif->get(tiff::tag::MakerNote) : nullptr;
  if (!entry) return std::nullopt;
  return tiff::makernote::parse_makernote(bytes, entry->offset, entry->count(), tiff.byte_order);
}

geom::Orientation orientation_of(const tiff::Ifd& ifd) {
  const auto value = ifd.u64(tiff::tag::Orientation);
  if (!value || *value < 1 || *value > 8) return geom::Orientation::Normal;
  return geom::orientation_from_exif(static_cast<int>(*value)).value_or(geom::Orientation::Normal);
}

std::uint64_t chunks_length(std::span<const tiff::image::Chunk> chunks) {
  std::uint64_t total = 0;
  for (const auto& chunk : chunks) total = base::saturating_add<std::uint64_t>(total, chunk.len);
  return total;
}

std::optional<Cfa> cfa_from_tags(const tiff::Ifd& ifd) {
  const auto dims = ifd.u64s(tiff::tag::CfaRepeatPatternDim);
  const auto cells = ifd.bytes(tiff::tag::CfaPattern);
  if (!dims || dims->size() != 2 || (*dims)[0] != 2 || (*dims)[1] != 2 || !cells || cells->size() != 4) {
    return std::nullopt;
  }
  if (std::any_of(cells->begin(), cells->end(), [](std::uint8_t c) { return c > kBlue; })) return std::nullopt;
  return Cfa{{cells->begin(), cells->end()}, 2, 2};
}

BlackLevel black_by_color(const Cfa& cfa, std::pair<std::size_t, std::size_t> origin, float red, float green,
                          float blue) {
  const Cfa seen = cfa.shifted(origin.first, origin.second);
  BlackLevel black;
  black.values.clear();
  for (std::uint8_t color : seen.cells) black.values.push_back(color == kRed ? red : color == kGreen ? green : blue);
  black.repeat_rows = 2;
  black.repeat_cols = 2;
  return black;
}

}  // namespace osprane::raw::vendor
