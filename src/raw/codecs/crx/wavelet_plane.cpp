#include "raw/codecs/crx/wavelet_plane.h"

#include <algorithm>
#include <new>
#include <string>

#include "raw/containers/crx_container.h"

namespace osprane::raw::vendor::crx {
namespace {

constexpr unsigned kMinFixedQ = 4;
constexpr unsigned kMaxFixedQ = 44;
// QP map values index a table of 256 steps from 124 on; those from 128 to
// 175 are decoded.
constexpr std::int32_t kQpTableStart = 124;
constexpr std::int32_t kQpTableEnd = 379;
constexpr std::int32_t kMinAdaptiveQp = 128;
constexpr std::int32_t kMaxAdaptiveQp = 175;

RawError quantization_value(std::int64_t q) {
  return RawError::unsupported("Canon CRX quantization value " + std::to_string(q));
}

// The coefficients of a detail band tried as rows of `width`, cut to
// `wanted` columns.
RawResult<std::vector<std::int32_t>> try_width(io::Bytes stream, std::size_t width, std::size_t height) {
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &count) || count == 0 ||
      count > kMaxPlaneValues) {
    return std::unexpected(RawError::limit("CRX plane size"));
  }
  return detail_band(stream, width, height);
}

// The step of the coefficient at (x, y) of band i.
RawResult<std::int64_t> adaptive_step(const Subband& band, unsigned i, std::size_t x, std::size_t y,
                                      const QpMap& map) {
  std::size_t row = 0, column = 0;
  bool average = false;
  if (i >= 4 && i <= 6) {
    row = 2 * y;
    column = x / 2;
    average = true;
  } else if (i >= 7) {
    row = y;
    column = x / 4;
  } else {
    return std::unexpected(RawError::unsupported("Canon CRX adaptive low-frequency quantization"));
  }
  if (row >= map.height || column >= map.width) return std::unexpected(corrupt("QP coordinate outside map"));
  std::int64_t qp = map.values[row * map.width + column];
  if (average) {
    const std::size_t below = std::min(row + 1, map.height - 1);
    if (below >= map.height) return std::unexpected(corrupt("QP average outside map"));
    qp = (qp + map.values[below * map.width + column]) / 2;
  }
  if (qp < kQpTableStart || qp > kQpTableEnd) return std::unexpected(corrupt("QP value outside quantization table"));
  const std::int64_t q = qp - kQpTableStart;
  if (qp < kMinAdaptiveQp || qp > kMaxAdaptiveQp) return std::unexpected(quantization_value(q));
  const std::int64_t step =
      std::int64_t{band.base} + ((std::int64_t{quant_step(static_cast<unsigned>(q))} * band.multiplier) >> 3);
  if (step > INT32_MAX) return std::unexpected(corrupt("adaptive quantization step outside precision"));
  return step == 0 ? 1 : step;
}

}  // namespace

std::array<BandSize, kWaveletBands> band_sizes(std::size_t width, std::size_t height, bool left, bool right) {
  std::array<BandSize, kWaveletBands> sizes{};
  std::size_t w = width, h = height;
  for (unsigned level = 1; level <= kWaveletLevels; ++level) {
    const std::size_t low_w = crx_wavelet::low_length(w, right);
    const std::size_t low_h = crx_wavelet::low_length(h, false);
    const std::size_t high_w = crx_wavelet::high_length(w, left, right);
    const std::size_t high_h = h / 2;
    // Level 1 (finest) holds bands 7 to 9, level 3 bands 1 to 3.
    const std::size_t first = 3 * (kWaveletLevels - level) + 1;
    sizes[first] = {high_w, low_h};
    sizes[first + 1] = {low_w, high_h};
    sizes[first + 2] = {high_w, high_h};
    w = low_w;
    h = low_h;
  }
  sizes[0] = {w, h};
  return sizes;
}

RawResult<void> dequantize(std::vector<std::int32_t>& values, BandSize size, const Subband& band, unsigned i,
                           const std::optional<QpMap>& qp) {
  auto multiply = [](std::int32_t& v, std::int64_t step) -> RawResult<void> {
    const std::int64_t product = std::int64_t{v} * step;
    if (product < INT32_MIN || product > INT32_MAX) return std::unexpected(corrupt("dequantized coefficient overflow"));
    v = static_cast<std::int32_t>(product);
    return {};
  };
  if (!band.adaptive || band.multiplier == 0) {
    std::int64_t step = band.base;
    if (!band.adaptive) {
      if (band.q < kMinFixedQ || band.q > kMaxFixedQ) return std::unexpected(quantization_value(band.q));
      step = quant_step(band.q);
    } else if (!qp) {
      return std::unexpected(corrupt("missing QP map"));
    }
    if (step == 1) return {};
    for (std::int32_t& v : values) {
      if (auto ok = multiply(v, step); !ok) return ok;
    }
    return {};
  }
  if (!qp) return std::unexpected(corrupt("missing QP map"));
  for (std::size_t y = 0; y < size.height; ++y) {
    for (std::size_t x = 0; x < size.width; ++x) {
      const auto step = adaptive_step(band, i, x, y, *qp);
      if (!step) return std::unexpected(step.error());
      if (auto ok = multiply(values[y * size.width + x], *step); !ok) return ok;
    }
  }
  return {};
}

RawResult<std::vector<std::int32_t>> detail_band(io::Bytes stream, std::size_t width, std::size_t height) {
  const std::size_t n = width;
  std::vector<std::int32_t> previous, current, previous_context, current_context, out;
  try {
    previous.assign(n, 0);
    current.assign(n, 0);
    previous_context.assign(n, 0);
    current_context.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("CRX row allocation"));
  }
  try {
    out.reserve(n * height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("CRX coefficient allocation"));
  }

  Bits bits(stream);
  unsigned k = 0;
  unsigned run_index = 0;
  for (std::size_t r = 0; r < height; ++r) {
    std::int32_t left = 0;
    std::size_t x = 0;
    while (x < n) {
      const std::int32_t b = previous[x];
      const std::int32_t d = x + 1 < n ? previous[x + 1] : b;
      std::uint32_t bias = 0;
      if (left == 0 && b == 0 && d == 0 && x + 1 < n) {
        bias = 1;
        const auto bit = bits.take(1);
        if (!bit) return std::unexpected(bit.error());
        if (*bit == 1) {
          const auto run_to = run_end(bits, run_index, x, n, "coefficient run outside row");
          if (!run_to) return std::unexpected(run_to.error());
          const std::size_t end = *run_to;
          std::fill(current.begin() + static_cast<std::ptrdiff_t>(x), current.begin() + static_cast<std::ptrdiff_t>(end),
                    0);
          std::fill(current_context.begin() + static_cast<std::ptrdiff_t>(x),
                    current_context.begin() + static_cast<std::ptrdiff_t>(end), 0);
          x = end;
          if (x == n) break;
        }
      }
      const auto u = bits.rice(k);
      if (!u) return std::unexpected(u.error());
      std::uint32_t s = 0;
      if (__builtin_add_overflow(*u, bias, &s)) return std::unexpected(corrupt("coefficient symbol overflow"));
      const std::int32_t coefficient = zigzag(s);
      if (coefficient < kMinValue || coefficient > kMaxValue) {
        return std::unexpected(corrupt("high-frequency coefficient outside precision"));
      }
      current[x] = coefficient;
      left = coefficient;
      k = next_rice(*u, k);
      if (r > 0 && x + 1 < n && previous_context[x + 1] > static_cast<std::int32_t>(k) + 1) k += 1;
      current_context[x] = static_cast<std::int32_t>(k);
      ++x;
    }
    out.insert(out.end(), current.begin(), current.end());
    std::swap(previous, current);
    std::swap(previous_context, current_context);
  }
  if (auto done = bits.finish(); !done) return std::unexpected(done.error());
  return out;
}

RawResult<std::vector<std::int32_t>> wavelet_plane(const std::vector<Subband>& subbands, io::Bytes picture,
                                                   std::size_t width, std::size_t height, bool left, bool right,
                                                   const std::optional<QpMap>& qp) {
  const auto sizes = band_sizes(width, height, left, right);
  std::vector<crx_wavelet::Band> bands;
  const std::size_t count = std::min<std::size_t>(subbands.size(), kWaveletBands);
  for (std::size_t i = 0; i < count; ++i) {
    const auto stream = band_stream(picture, subbands[i]);
    if (!stream) return std::unexpected(stream.error());
    const BandSize size = sizes[i];
    RawResult<std::vector<std::int32_t>> values;
    if (i == 0) {
      values = lossless_plane(*stream, size.width, size.height);
      if (!values) return std::unexpected(values.error());
    } else {
      std::optional<std::size_t> found;
      for (std::size_t extra = 0; extra <= 2 && !found; ++extra) {
        std::size_t tried = 0;
        if (__builtin_add_overflow(size.width, extra, &tried)) return std::unexpected(RawError::limit("CRX band width"));
        auto attempt = try_width(*stream, tried, size.height);
        if (attempt) {
          values = std::move(attempt);
          found = tried;
        }
      }
      if (!found) {
        return std::unexpected(
            RawError::corrupt("Canon CRX band " + std::to_string(i) + "): unsupported geometry or corrupt entropy"));
      }
      if (*found > size.width) {
        std::vector<std::int32_t> cut;
        try {
          cut.reserve(size.width * size.height);
        } catch (const std::bad_alloc&) {
          return std::unexpected(RawError::limit("CRX cropped band allocation"));
        }
        for (std::size_t y = 0; y < size.height; ++y) {
          const auto row = values->begin() + static_cast<std::ptrdiff_t>(y * *found);
          cut.insert(cut.end(), row, row + static_cast<std::ptrdiff_t>(size.width));
        }
        *values = std::move(cut);
      }
    }
    if (auto ok = dequantize(*values, size, subbands[i], static_cast<unsigned>(i), qp); !ok) {
      return std::unexpected(ok.error());
    }
    bands.push_back(crx_wavelet::Band{std::move(*values), size.width, size.height});
  }
  return crx_wavelet::reconstruct(bands, width, height, kWaveletLevels, {left, right, false, false});
}

}  // namespace osprane::raw::vendor::crx
