#include "raw/codecs/crx/inverse_wavelet.h"

#include <algorithm>
#include <new>
#include <optional>

namespace osprane::raw::vendor::crx_wavelet {
namespace {

struct Size {
  std::size_t width = 0;
  std::size_t height = 0;
};

Size low_size(Size s, Edges e) { return {low_length(s.width, e.right), low_length(s.height, e.bottom)}; }
Size high_size(Size s, Edges e) {
  return {high_length(s.width, e.left, e.right), high_length(s.height, e.top, e.bottom)};
}

RawError overflow() { return RawError::corrupt("CRX wavelet coefficient overflow"); }

bool fits_i32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// width x height when it neither overflows nor is 0.
std::optional<std::uint64_t> area(std::size_t width, std::size_t height) {
  std::uint64_t n = 0;
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &n) || n == 0) return std::nullopt;
  return n;
}

bool band_is(const Band& band, Size s) {
  return band.width == s.width && band.height == s.height &&
         band.values.size() == static_cast<std::uint64_t>(s.width) * s.height;
}

}  // namespace

RawError corrupt() { return RawError::corrupt("invalid CRX wavelet subband geometry"); }

RawResult<std::vector<std::int32_t>> zeroed(std::size_t n) {
  try {
    return std::vector<std::int32_t>(n, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("CRX wavelet allocation"));
  } catch (const std::length_error&) {
    return std::unexpected(RawError::limit("CRX wavelet allocation"));
  }
}

RawResult<void> inverse_line(std::span<const std::int32_t> low, std::span<const std::int32_t> high,
                             std::span<std::int32_t> out, bool lead, bool trail) {
  const std::size_t n = out.size();
  const std::size_t half = n / 2;
  const std::size_t c = lead ? 1 : 0;
  if (n == 0 || high.size() != high_length(n, lead, trail) || low.size() != low_length(n, trail)) {
    return std::unexpected(corrupt());
  }
  if (high.empty()) {
    out[0] = low[0];
    return {};
  }
  const std::size_t last = high.size() - 1;
  // The even sample of index k: low[k] less a quarter of its two high
  // neighbours, the indices clamped to the high part.
  auto even = [&](std::size_t k) -> std::int64_t {
    const std::size_t q = std::min(c + k, last);
    const std::size_t p = c + k == 0 ? 0 : std::min(c + k - 1, last);
    // Floor division by 4 and 2: arithmetic shifts round toward minus
    // infinity for negative sums too.
    return std::int64_t{low[k]} - ((std::int64_t{high[p]} + high[q] + 2) >> 2);
  };
  const std::size_t evens = n - half;
  for (std::size_t k = 0; k < evens; ++k) {
    const std::int64_t v = even(k);
    if (!fits_i32(v)) return std::unexpected(overflow());
    out[2 * k] = static_cast<std::int32_t>(v);
  }
  for (std::size_t k = 0; k < half; ++k) {
    const std::int64_t left = out[2 * k];
    std::int64_t right = left;
    if (2 * k + 2 < n) {
      right = out[2 * k + 2];
    } else if (trail) {
      right = even(k + 1);
    }
    const std::int64_t v = std::int64_t{high[std::min(c + k, last)]} + ((left + right) >> 1);
    if (!fits_i32(v)) return std::unexpected(overflow());
    out[2 * k + 1] = static_cast<std::int32_t>(v);
  }
  return {};
}

RawResult<std::vector<std::int32_t>> reconstruct(const std::vector<Band>& bands, std::size_t width,
                                                 std::size_t height, unsigned levels, Edges edges) {
  if (levels > 3 || bands.size() != 3 * std::size_t{levels} + 1 || width == 0 || height == 0) {
    return std::unexpected(corrupt());
  }
  const auto pixels = area(width, height);
  if (!pixels) return std::unexpected(corrupt());
  if (*pixels > kMaxImageValues) return std::unexpected(RawError::limit("CRX wavelet image size"));

  std::vector<Size> sizes{{width, height}};
  for (unsigned j = 0; j < levels; ++j) sizes.push_back(low_size(sizes.back(), edges));
  if (!band_is(bands[0], sizes[levels])) return std::unexpected(corrupt());
  if (levels == 0) return bands[0].values;

  std::vector<std::int32_t> current = bands[0].values;
  Size current_size = sizes[levels];
  for (unsigned t = 0; t < levels; ++t) {
    const Size target = sizes[levels - 1 - t];
    const auto target_area = area(target.width, target.height);
    if (!target_area) return std::unexpected(corrupt());
    if (*target_area > kMaxImageValues) return std::unexpected(RawError::limit("CRX wavelet image size"));
    const Size low = low_size(target, edges);
    const Size high = high_size(target, edges);
    const Band& row_high = bands[3 * t + 1];
    const Band& column_high = bands[3 * t + 2];
    const Band& both_high = bands[3 * t + 3];
    if (current_size.width != low.width || current_size.height != low.height ||
        current.size() != static_cast<std::uint64_t>(low.width) * low.height ||
        !band_is(row_high, {high.width, low.height}) || !band_is(column_high, {low.width, high.height}) ||
        !band_is(both_high, {high.width, high.height})) {
      return std::unexpected(corrupt());
    }
    const std::size_t m = target.width;
    const std::size_t rows = low.height + high.height;
    if (static_cast<std::uint64_t>(m) * rows > kMaxImageValues) {
      return std::unexpected(RawError::limit("CRX wavelet image size"));
    }

    auto buffer = zeroed(m * rows);
    if (!buffer) return std::unexpected(buffer.error());
    for (std::size_t j = 0; j < rows; ++j) {
      const bool upper = j < low.height;
      const std::size_t r = upper ? j : j - low.height;
      const std::span<const std::int32_t> lo =
          upper ? std::span<const std::int32_t>(current).subspan(r * low.width, low.width)
                : std::span<const std::int32_t>(column_high.values).subspan(r * low.width, low.width);
      const std::span<const std::int32_t> hi =
          upper ? std::span<const std::int32_t>(row_high.values).subspan(r * high.width, high.width)
                : std::span<const std::int32_t>(both_high.values).subspan(r * high.width, high.width);
      auto ok = inverse_line(lo, hi, std::span<std::int32_t>(*buffer).subspan(j * m, m), edges.left, edges.right);
      if (!ok) return std::unexpected(ok.error());
    }

    auto image = zeroed(m * target.height);
    if (!image) return std::unexpected(image.error());
    std::vector<std::int32_t> column(rows), line(target.height);
    for (std::size_t x = 0; x < m; ++x) {
      for (std::size_t j = 0; j < rows; ++j) column[j] = (*buffer)[j * m + x];
      const std::span<const std::int32_t> all(column);
      auto ok = inverse_line(all.first(low.height), all.subspan(low.height), line, edges.top, edges.bottom);
      if (!ok) return std::unexpected(ok.error());
      for (std::size_t y = 0; y < target.height; ++y) (*image)[y * m + x] = line[y];
    }
    current = std::move(*image);
    current_size = target;
  }
  if (current_size.width != width || current_size.height != height ||
      current.size() != static_cast<std::uint64_t>(width) * height) {
    return std::unexpected(corrupt());
  }
  return current;
}

}  // namespace osprane::raw::vendor::crx_wavelet
