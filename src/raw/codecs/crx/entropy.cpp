#include "raw/codecs/crx/entropy.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <string>

#include "raw/containers/crx_container.h"

namespace osprane::raw::vendor::crx {
namespace {

// A Rice prefix of 41 zeros escapes to a plain value of 21 bits.
constexpr unsigned kRiceEscapeZeros = 41;
constexpr unsigned kRiceEscapeBits = 21;
// A QP prefix of 23 zeros escapes to a plain value of 8 bits.
constexpr unsigned kQpEscapeZeros = 23;
constexpr unsigned kQpEscapeBits = 8;
// QP values outside this range are not decoded.
constexpr std::int32_t kMinQp = 131;
constexpr std::int32_t kMaxQp = 175;

RawError truncated() { return corrupt("truncated entropy stream"); }

// The estimate of the next Rice parameter from code word u and the
// difference of the neighbours above; nothing on overflow.
std::optional<std::uint32_t> neighbour_estimate(std::uint32_t u, std::int32_t d, std::int32_t b) {
  const std::uint64_t diff = static_cast<std::uint64_t>(std::abs(std::int64_t{d} - b));
  const std::uint64_t sum = std::uint64_t{u} + 2 * diff;
  if (sum > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(sum >> 1);
}

}  // namespace

RawError corrupt(std::string_view message) {
  std::string text(kErrorPrefix);
  text += message;
  return RawError::corrupt(std::move(text));
}

RawResult<std::uint32_t> Bits::take(unsigned n) {
  if (n >= 25) return std::unexpected(corrupt("invalid Rice parameter"));
  if (n == 0) return 0u;
  if (left() < n) return std::unexpected(truncated());
  return reader_.get(n);
}

RawResult<std::optional<unsigned>> Bits::zeros(unsigned limit) {
  unsigned z = 0;
  for (;;) {
    const std::uint64_t available = left();
    if (available == 0) return std::unexpected(truncated());
    // Never look past the zero that breaks the limit.
    const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>({32, available, limit + 1 - z}));
    const std::uint32_t window = reader_.peek(n);
    if (window == 0) {
      reader_.skip(n);
      z += n;
      if (z > limit) return std::optional<unsigned>();
      continue;
    }
    const unsigned lead = static_cast<unsigned>(std::countl_zero(window)) - (32 - n);
    reader_.skip(lead + 1);
    return std::optional<unsigned>(z + lead);
  }
}

RawResult<std::uint32_t> Bits::rice(unsigned k) {
  const auto z = zeros(kRiceEscapeZeros);
  if (!z) return std::unexpected(z.error());
  if (!*z) return std::unexpected(corrupt("Rice escape prefix exceeds 41 bits"));
  if (**z == kRiceEscapeZeros) return take(kRiceEscapeBits);
  if (k > kMaxRice) return std::unexpected(corrupt("Rice parameter exceeds sample precision"));
  const auto low = take(k);
  if (!low) return low;
  return (std::uint32_t{**z} << k) | *low;
}

RawResult<std::uint32_t> Bits::qp_code(unsigned k) {
  const auto z = zeros(kQpEscapeZeros);
  if (!z) return std::unexpected(z.error());
  if (!*z) return std::unexpected(corrupt("QP Rice escape prefix exceeds 23 bits"));
  if (**z == kQpEscapeZeros) return take(kQpEscapeBits);
  if (k > kMaxRice) return std::unexpected(corrupt("Rice parameter exceeds sample precision"));
  const auto low = take(k);
  if (!low) return low;
  return (std::uint32_t{**z} << k) | *low;
}

RawResult<void> Bits::finish() const {
  if (stream_.size() > (std::uint64_t{1} << 61) - 1) return std::unexpected(RawError::limit("CRX entropy length"));
  const std::uint64_t rest = left();
  if (rest >= 8) return std::unexpected(corrupt("unconsumed entropy data"));
  if (rest > 0 && (stream_.back() & ((1u << rest) - 1)) != 0) {
    return std::unexpected(corrupt("nonzero entropy alignment bits"));
  }
  return {};
}

RawResult<std::uint32_t> run(Bits& bits, unsigned& index, std::uint64_t remaining) {
  if (index >= kRunOrder.size()) return std::unexpected(corrupt("run index outside table"));
  if (remaining < 2) return static_cast<std::uint32_t>(remaining);
  std::uint64_t length = 1;
  for (;;) {
    const auto bit = bits.take(1);
    if (!bit) return std::unexpected(bit.error());
    if (*bit == 1) {
      length += std::uint64_t{1} << kRunOrder[index];
      if (length > remaining) return static_cast<std::uint32_t>(remaining);
      index = std::min(index + 1, 31u);
      if (length == remaining) return static_cast<std::uint32_t>(length);
      continue;
    }
    const auto extra = bits.take(kRunOrder[index]);
    if (!extra) return std::unexpected(extra.error());
    length += *extra;
    index = index > 0 ? index - 1 : 0;
    if (length > remaining) return std::unexpected(corrupt("run exceeds row"));
    return static_cast<std::uint32_t>(length);
  }
}

RawResult<std::size_t> run_end(Bits& bits, unsigned& index, std::size_t x, std::size_t n, std::string_view outside) {
  const auto length = run(bits, index, n - x);
  if (!length) return std::unexpected(length.error());
  std::size_t end = 0;
  if (__builtin_add_overflow(x, std::size_t{*length}, &end)) return std::unexpected(RawError::limit("CRX run length"));
  if (end > n) return std::unexpected(corrupt(outside));
  return end;
}

RawResult<std::vector<std::int32_t>> lossless_plane(io::Bytes stream, std::size_t width, std::size_t height) {
  const std::size_t n = width;
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &count) || count == 0 ||
      count > kMaxPlaneValues) {
    return std::unexpected(RawError::limit("CRX plane size"));
  }
  std::vector<std::int32_t> previous, current, out;
  try {
    previous.assign(n, 0);
    current.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("CRX row allocation"));
  }
  try {
    out.reserve(count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("CRX plane allocation"));
  }

  Bits bits(stream);
  unsigned k = 0;
  unsigned run_index = 0;
  for (std::size_t r = 0; r < height; ++r) {
    std::int32_t a = previous[0];
    std::size_t x = 0;
    while (x < n) {
      std::int32_t b = previous[x];
      std::int32_t c = x == 0 ? b : previous[x - 1];
      std::int32_t d = x + 1 < n ? previous[x + 1] : b;
      bool after_run = false;
      if (x + 1 < n && a == b && a == d) {
        const auto bit = bits.take(1);
        if (!bit) return std::unexpected(bit.error());
        if (*bit == 1) {
          const auto run_to = run_end(bits, run_index, x, n, "run outside row");
          if (!run_to) return std::unexpected(run_to.error());
          const std::size_t end = *run_to;
          std::fill(current.begin() + static_cast<std::ptrdiff_t>(x), current.begin() + static_cast<std::ptrdiff_t>(end),
                    a);
          x = end;
          if (x == n) break;
          after_run = true;
          b = previous[x];
          c = previous[x - 1];
          d = x + 1 < n ? previous[x + 1] : b;
        }
      }
      const auto u = bits.rice(k);
      if (!u) return std::unexpected(u.error());
      const std::int64_t prediction = after_run ? b : median_predict(a, b, c);
      const std::int64_t value = prediction + zigzag(*u);
      if (value < kMinValue || value > kMaxValue) {
        return std::unexpected(RawError::corrupt("Canon CRX prediction outside precision at row " + std::to_string(r) +
                                                 ", column " + std::to_string(x) + ", k " + std::to_string(k) +
                                                 ", symbol " + std::to_string(*u)));
      }
      current[x] = static_cast<std::int32_t>(value);
      a = current[x];
      std::uint32_t estimate = *u;
      if (r > 0 && x + 1 < n) {
        const auto e = neighbour_estimate(*u, d, b);
        if (!e) return std::unexpected(corrupt("Rice estimate overflow"));
        estimate = *e;
      }
      k = next_rice(estimate, k);
      ++x;
    }
    out.insert(out.end(), current.begin(), current.end());
    std::swap(previous, current);
  }
  if (auto done = bits.finish(); !done) return std::unexpected(done.error());
  return out;
}

RawResult<QpMap> qp_map(io::Bytes stream, std::size_t tile_width, std::size_t tile_height) {
  QpMap map;
  map.width = tile_width / 16 + (tile_width % 16 != 0);
  map.height = tile_height / 4 + (tile_height % 4 != 0);
  std::uint64_t count = 0;
  if (tile_width == 0 || __builtin_mul_overflow(std::uint64_t{map.width}, std::uint64_t{map.height}, &count) ||
      count == 0 || count > kMaxQpValues) {
    return std::unexpected(RawError::limit("CRX QP map size"));
  }
  try {
    map.values.reserve(count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("CRX QP allocation"));
  }
  std::vector<std::int32_t> previous, current;
  try {
    previous.assign(map.width, 0);
    current.assign(map.width, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("CRX QP row allocation"));
  }

  Bits bits(stream);
  unsigned k = 0;
  const std::size_t n = map.width;
  for (std::size_t r = 0; r < map.height; ++r) {
    std::int32_t a = previous[0];
    for (std::size_t x = 0; x < n; ++x) {
      const std::int32_t b = previous[x];
      const std::int32_t c = x == 0 ? b : previous[x - 1];
      const std::int32_t d = x + 1 < n ? previous[x + 1] : b;
      std::uint32_t u = 0;
      if (r == 0 && x == 0) {
        const auto high = bits.take(16);
        if (!high) return std::unexpected(high.error());
        const auto low = bits.take(16);
        if (!low) return std::unexpected(low.error());
        u = (*high << 16) | *low;
      } else {
        const auto code = bits.qp_code(k);
        if (!code) return std::unexpected(code.error());
        u = *code;
      }
      const std::int64_t qp = median_predict(a, b, c) + zigzag(u);
      if (qp < INT32_MIN || qp > INT32_MAX) return std::unexpected(corrupt("QP prediction overflow"));
      if (qp < kMinQp || qp > kMaxQp) {
        return std::unexpected(RawError::unsupported("Canon CRX adaptive QP value " + std::to_string(qp)));
      }
      current[x] = static_cast<std::int32_t>(qp);
      a = current[x];
      std::uint32_t estimate = u;
      if (r > 0 && x + 1 < n) {
        const auto e = neighbour_estimate(u, d, b);
        if (!e) return std::unexpected(corrupt("QP Rice estimate overflow"));
        estimate = *e;
      }
      k = next_rice(estimate, k);
    }
    map.values.insert(map.values.end(), current.begin(), current.end());
    std::swap(previous, current);
  }
  if (auto done = bits.finish(); !done) return std::unexpected(done.error());
  return map;
}

RawResult<std::optional<QpMap>> tile_qp(io::Bytes picture, const Tile& tile) {
  if (!tile.qp) return std::optional<QpMap>();
  if (tile.qp->end < tile.qp->start || !io::fits(picture.size(), tile.qp->start, tile.qp->end - tile.qp->start)) {
    return std::unexpected(corrupt("QP map outside sample"));
  }
  const io::Bytes stream = picture.subspan(tile.qp->start, tile.qp->end - tile.qp->start);
  auto map = qp_map(stream, tile.width, tile.height);
  if (!map) return std::unexpected(map.error());
  return std::optional<QpMap>(std::move(*map));
}

}  // namespace osprane::raw::vendor::crx
