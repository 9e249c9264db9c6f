#include "raw/binned.h"

#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "raw/finish.h"
#include "raw/normalize.h"

namespace osprane::raw {
namespace binned {

BlockLayout block_layout(const Cfa& pattern, std::size_t f, std::size_t r0, std::size_t c0) {
  BlockLayout layout;
  layout.colours.resize(f * f);
  for (std::size_t i = 0; i < f * f; ++i) {
    const std::size_t r = (r0 + i / f) % pattern.height;
    const std::size_t c = (c0 + i % f) % pattern.width;
    const std::uint8_t colour = std::min<std::uint8_t>(pattern.cells[r * pattern.width + c], kBlue);
    layout.colours[i] = colour;
    ++layout.counts[colour];
  }
  return layout;
}

}  // namespace binned

namespace {

// One phase of the block table: for each colour, the offsets of its cells
// in the row buffer relative to the block's first value, in cell order (so
// each colour's sum adds its values in the same order as a walk over the
// block), and the weight 1 / max(cells of the colour, 1).
struct BinGroup {
  std::array<std::vector<std::size_t>, 3> offsets;
  std::array<float, 3> weights{};
  // Set when each block row alternates between two colours (Bayer data
  // with an even factor): the colours of its even and odd cells, row by row.
  std::vector<std::array<std::uint8_t, 2>> alternating;
};

// The alternating form of a block, or nothing when a row repeats a colour
// next to itself or breaks the period of two.
std::vector<std::array<std::uint8_t, 2>> alternating_rows(const binned::BlockLayout& layout, std::size_t f) {
  std::vector<std::array<std::uint8_t, 2>> rows;
  if (f % 2 != 0) return rows;
  rows.reserve(f);
  for (std::size_t j = 0; j < f; ++j) {
    const std::uint8_t* row = layout.colours.data() + j * f;
    if (row[0] == row[1]) return {};
    for (std::size_t k = 2; k < f; ++k) {
      if (row[k] != row[k % 2]) return {};
    }
    rows.push_back({row[0], row[1]});
  }
  return rows;
}

// A block's sums and maxima per colour. Each colour adds its values in the
// block's row-major order, as the offset walk does, so both give the same
// bits; the maximum ignores NaN as std::fmax does from a finite start.
void block_sums(const BinGroup& group, const float* block, std::size_t f, std::size_t span, float sums[3],
                float maxima[3]) {
  if (!group.alternating.empty()) {
    for (std::size_t j = 0; j < f; ++j) {
      const float* row = block + j * span;
      const auto [even, odd] = group.alternating[j];
      float sum_even = sums[even], sum_odd = sums[odd];
      float max_even = maxima[even], max_odd = maxima[odd];
      for (std::size_t k = 0; k < f; k += 2) {
        const float a = row[k], b = row[k + 1];
        sum_even += a;
        sum_odd += b;
        if (a > max_even) max_even = a;
        if (b > max_odd) max_odd = b;
      }
      sums[even] = sum_even;
      sums[odd] = sum_odd;
      maxima[even] = max_even;
      maxima[odd] = max_odd;
    }
    return;
  }
  for (std::size_t c = 0; c < 3; ++c) {
    float sum = 0.0f;
    float maximum = std::numeric_limits<float>::lowest();
    for (std::size_t offset : group.offsets[c]) {
      sum += block[offset];
      maximum = std::fmax(maximum, block[offset]);
    }
    sums[c] = sum;
    maxima[c] = maximum;
  }
}


// Collects sub-row values from the stored samples: (sample - black) *
// scale, the black uniform or that of each value's active-area position.
template <class T>
void collect_stored(const T* row, float* out, std::size_t count, std::optional<float> uniform, const float* black,
                    float scale) {
  if (uniform) {
    const float b = *uniform;
    for (std::size_t k = 0; k < count; ++k) out[k] = (static_cast<float>(row[k]) - b) * scale;
    return;
  }
  for (std::size_t k = 0; k < count; ++k) out[k] = (static_cast<float>(row[k]) - black[k]) * scale;
}

}  // namespace

bool can_bin(const RawImage& image, std::size_t f) {
  if (!image.cfa || f < 2 || f > binned::kMaxFactor || image.samples_per_pixel != 1) return false;
  if (!(std::fabs(image.pixel_aspect - 1.0f) < kSquarePixelTolerance)) return false;
  const Cfa& cfa = *image.cfa;
  if (cfa.width < 1 || cfa.width > kMaxCfaSide || cfa.height < 1 || cfa.height > kMaxCfaSide ||
      cfa.cells.size() != cfa.width * cfa.height) {
    return false;
  }
  if (cfa.width == 2 && cfa.height == 2 && cfa.is_valid() && cfa.is_bayer() && f % 2 != 0) return false;
  for (std::size_t r0 = 0; r0 < cfa.height; ++r0) {
    for (std::size_t c0 = 0; c0 < cfa.width; ++c0) {
      const auto layout = binned::block_layout(cfa, f, r0, c0);
      if (layout.counts[kRed] == 0 || layout.counts[kGreen] == 0 || layout.counts[kBlue] == 0) return false;
    }
  }
  return true;
}

RawResult<std::optional<BinnedImage>> bin(const RawImage& image, std::size_t f, bool keep_clipped, float t) {
  if (auto checked = image.check(true); !checked) return std::unexpected(checked.error());
  if (!can_bin(image, f) || !image.opcodes.list3.empty() || !image.cfa) return std::nullopt;

  const Rect& area = image.active_area;
  Rect region = image.crop.clipped(area.width, area.height);
  if (region.width < f || region.height < f) region = {0, 0, area.width, area.height};
  if (f > region.width || f > region.height) return std::nullopt;
  const std::size_t out_w = region.width / f;
  const std::size_t out_h = region.height / f;

  std::optional<Normalized> norm;
  if (!image.opcodes.list1.empty() || !image.opcodes.list2.empty()) {
    auto n = normalized(image);
    if (!n) return std::unexpected(n.error());
    norm = std::move(*n);
  }

  const Cfa cfa = image.cfa->shifted(area.x, area.y);
  const float scale = plane_scale(image, 0);
  const std::optional<float> uniform = image.black.uniform_value();
  std::optional<BlackRows> black_rows;
  if (!uniform && !norm) black_rows.emplace(image.black, area.width, 1);

  const std::size_t span = out_w * f;  // values per sub-row
  std::vector<BinGroup> groups;
  groups.reserve(cfa.height * cfa.width);
  for (std::size_t r0 = 0; r0 < cfa.height; ++r0) {
    for (std::size_t c0 = 0; c0 < cfa.width; ++c0) {
      const auto layout = binned::block_layout(cfa, f, r0, c0);
      BinGroup group;
      for (std::size_t i = 0; i < f * f; ++i) group.offsets[layout.colours[i]].push_back((i / f) * span + i % f);
      for (std::size_t c = 0; c < 3; ++c) {
        group.weights[c] = 1.0f / static_cast<float>(std::max<std::size_t>(layout.counts[c], 1));
      }
      group.alternating = alternating_rows(layout, f);
      groups.push_back(std::move(group));
    }
  }

  BinnedImage out{raster::Image<raster::Rgb>{raster::PixelList<raster::Rgb>(out_w * out_h), out_w, out_h},
                  std::vector<std::uint8_t>(out_w * out_h, 0)};
  base::par_rows(std::span<raster::Rgb>(out.image.pixels), out_w, [&](std::size_t row, std::span<raster::Rgb> pixels) {
    std::vector<float> buffer(f * span);
    std::vector<float> black_row(uniform ? 0 : area.width);
    for (std::size_t j = 0; j < f; ++j) {
      const std::size_t active_row = region.y + f * row + j;
      float* dst = buffer.data() + j * span;
      if (norm) {
        const float* src = norm->data.data() + active_row * norm->width + region.x;
        std::copy(src, src + span, dst);
        continue;
      }
      const std::size_t first = (area.y + active_row) * image.width + area.x + region.x;
      if (!uniform) black_rows->fill(active_row, black_row);
      const float* black = uniform ? nullptr : black_row.data() + region.x;
      if (const auto* u16 = image.data.u16()) {
        collect_stored(u16->data() + first, dst, span, uniform, black, scale);
      } else {
        collect_stored(image.data.f32()->data() + first, dst, span, uniform, black, scale);
      }
    }
    const std::size_t phase_row = (row * f + region.y) % cfa.height;
    std::uint8_t* mask = out.mask.data() + row * out_w;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::size_t phase_col = (region.x + f * i) % cfa.width;
      const BinGroup& group = groups[phase_row * cfa.width + phase_col];
      const float* block = buffer.data() + f * i;
      float sums[3] = {0.0f, 0.0f, 0.0f};
      float maxima[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                         std::numeric_limits<float>::lowest()};
      block_sums(group, block, f, span, sums, maxima);
      std::uint8_t bits = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const bool clipped = maxima[c] >= t;
        pixels[i][c] = clipped && keep_clipped ? maxima[c] : sums[c] * group.weights[c];
        if (clipped) bits |= static_cast<std::uint8_t>(1u << c);
      }
      mask[i] = bits;
    }
  });
  return std::optional<BinnedImage>(std::move(out));
}

RawResult<std::optional<raster::Image<raster::Rgb>>> develop_binned(const RawImage& image, std::size_t f, float t) {
  auto result = bin(image, f, true, t);
  if (!result) return std::unexpected(result.error());
  if (!*result) return std::nullopt;
  return std::optional<raster::Image<raster::Rgb>>(std::move((*result)->image));
}

RawResult<std::optional<BinnedImage>> develop_binned_masked(const RawImage& image, std::size_t f, float t) {
  return bin(image, f, false, t);
}

}  // namespace osprane::raw
