#include "raw/codecs/llvc.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "base/numbers.h"
#include "base/parallel.h"

namespace osprane::raw::llvc {
namespace {

constexpr unsigned kZeroRunBits = 25;
constexpr std::uint64_t kMaxRemaining = 4294967294u;

RawError vld_error(const char* text) { return RawError::corrupt(std::string("ARW6 VLD: ") + text); }

RawError past_end() { return vld_error("past the end of its half"); }

// A bit, checked against the budget.
RawResult<std::uint32_t> bit(BitReader& reader, std::uint64_t budget) {
  const std::uint32_t b = reader.get(1);
  if (reader.consumed_bits() > budget) return std::unexpected(past_end());
  return b;
}

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// One inverse lifting of a signal read through low(n), high(n), written
// through out(i, v).
template <class Low, class High, class Out>
void lift(std::size_t nl, std::size_t nh, unsigned p, Low&& low, High&& high, std::vector<std::int64_t>& updated,
          Out&& out) {
  const auto h_at = [&](std::int64_t n) -> std::int64_t {
    if (nh == 0) return 0;
    return high(static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(nh) - 1)));
  };
  updated.resize(nl);
  for (std::size_t n = 0; n < nl; ++n) {
    const std::int64_t k = static_cast<std::int64_t>(n);
    const std::int64_t step = base::floor_div<std::int64_t>(h_at(k - 1 + p) + h_at(k + p) + 2, 4);
    updated[n] = saturate(low(n) - step);
  }
  const auto l_at = [&](std::int64_t n) -> std::int64_t {
    if (nl == 0) return 0;
    return updated[static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(nl) - 1))];
  };
  for (std::size_t n = 0; n < nl; ++n) out(2 * n + p, static_cast<std::int32_t>(updated[n]));
  for (std::size_t n = 0; n < nh; ++n) {
    const std::int64_t k = static_cast<std::int64_t>(n);
    const std::int64_t x = high(n) + base::floor_div<std::int64_t>(l_at(k - p) + l_at(k - p + 1), 2);
    out(2 * n + 1 - p, saturate(x));
  }
}

bool whole(const Plane& plane) {
  const auto count = base::checked_mul(plane.width, plane.height);
  return count && *count == plane.samples.size();
}

}  // namespace

RawResult<std::uint32_t> zeros_then_one(BitReader& reader, std::uint64_t budget) {
  const std::uint32_t window = reader.peek(kZeroRunBits);
  const bool found = window != 0;
  const std::uint32_t z = found ? static_cast<std::uint32_t>(std::countl_zero(window) - (32 - kZeroRunBits)) : 0;
  reader.skip(found ? z + 1 : kZeroRunBits);
  if (reader.consumed_bits() > budget) return std::unexpected(past_end());
  if (!found) return std::unexpected(vld_error("DPT code exceeds MAX_DPT"));
  return z;
}

RawResult<std::vector<std::int32_t>> vld_decode_line(BitReader& reader, std::uint64_t budget, std::size_t width) {
  std::vector<std::int32_t> line;
  if (width == 0) return line;
  const std::uint64_t groups = (std::uint64_t{width} + 3) / 4;
  line.reserve(4 * groups);
  std::uint32_t dpt = 0;
  unsigned mode = 0;
  std::uint64_t run = 0;
  std::uint64_t remaining = groups;
  std::array<std::uint32_t, 4> magnitudes{};
  bool signs_due = false;
  for (;;) {
    const bool active = remaining > 0;
    if (remaining > 0) --remaining;
    if (run > 0) --run;
    if (active) {
      if (mode == 0) {
        auto a = bit(reader, budget);
        if (!a) return std::unexpected(a.error());
        if (*a == 0) {
          mode = dpt == 0 ? 1 : 0;
        } else {
          auto b = bit(reader, budget);
          if (!b) return std::unexpected(b.error());
          if (*b == 0) {
            auto z = zeros_then_one(reader, budget);
            if (!z) return std::unexpected(z.error());
            dpt += *z + 1;
          } else if (dpt < 2) {
            dpt = 0;
            mode = 1;
          } else {
            std::uint32_t c = dpt - 1;
            for (;;) {
              auto next = bit(reader, budget);
              if (!next) return std::unexpected(next.error());
              if (*next == 1) {
                dpt = c;
                break;
              }
              if (--c == 0) {
                dpt = 0;
                mode = 1;
                break;
              }
            }
          }
        }
      } else if (mode == 1) {
        auto a = bit(reader, budget);
        if (!a) return std::unexpected(a.error());
        if (*a == 1) {
          auto z = zeros_then_one(reader, budget);
          if (!z) return std::unexpected(z.error());
          dpt = *z + 1;
          mode = 0;
        } else {
          const std::uint64_t r = remaining;
          if (r > kMaxRemaining) return std::unexpected(vld_error("line too wide"));
          const unsigned length = static_cast<unsigned>(std::bit_width(r + 1));
          unsigned m = 1;
          if (length > 1) {
            while (m < std::max(length, 2u)) {
              auto next = bit(reader, budget);
              if (!next) return std::unexpected(next.error());
              if (*next == 1) break;
              ++m;
            }
          }
          if (m == length) {
            run = r + 2;
          } else {
            std::uint64_t value = 1;
            for (unsigned i = 0; i < m; ++i) {
              auto next = bit(reader, budget);
              if (!next) return std::unexpected(next.error());
              value = (value << 1) | *next;
            }
            run = value;
          }
          mode = 2;
        }
      } else if (run == 1) {
        auto z = zeros_then_one(reader, budget);
        if (!z) return std::unexpected(z.error());
        dpt = *z + 1;
        run = 1;
        mode = 0;
      }
      if (dpt > kMaxDpt) return std::unexpected(vld_error("DPT exceeds MAX_DPT"));
    }
    if (signs_due) {
      for (std::uint32_t m : magnitudes) {
        if (m == 0) {
          line.push_back(0);
          continue;
        }
        auto negative = bit(reader, budget);
        if (!negative) return std::unexpected(negative.error());
        line.push_back(*negative ? -static_cast<std::int32_t>(m) : static_cast<std::int32_t>(m));
      }
      signs_due = false;
    }
    if (!active) break;
    for (auto& m : magnitudes) m = dpt == 0 ? 0 : reader.get(dpt);
    if (reader.consumed_bits() > budget) return std::unexpected(past_end());
    signs_due = true;
  }
  line.resize(width);
  return line;
}

RawResult<Plane> lines(const Plane& low, const Plane& high, unsigned parity, bool vertical) {
  if (!whole(low) || !whole(high)) return std::unexpected(RawError::corrupt("ARW6 wavelet: plane size mismatch"));
  const std::size_t nl = vertical ? low.height : low.width;
  const std::size_t nh = vertical ? high.height : high.width;
  const bool matched = vertical ? low.width == high.width : low.height == high.height;
  const std::int64_t numerator = static_cast<std::int64_t>(nl + nh) + 1 - static_cast<std::int64_t>(parity);
  if (!matched || parity > 1 || static_cast<std::int64_t>(nl) != std::max<std::int64_t>(numerator, 0) / 2) {
    return std::unexpected(RawError::corrupt("ARW6 wavelet: band sizes do not match"));
  }
  const std::size_t width = vertical ? low.width : nl + nh;
  const std::size_t height = vertical ? nl + nh : low.height;
  if (width == 0 || height == 0) return Plane::zeros(width, height);
  Plane out = Plane::zeros(width, height);
  if (vertical) {
    // The updated low rows first, then every output row; each task writes
    // only its own rows.
    const auto clamp_row = [](std::int64_t n, std::size_t count) {
      return static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(count) - 1));
    };
    std::vector<std::int32_t> updated(nl * width);
    base::parallel_ranges(nl, [&](std::size_t begin, std::size_t end) {
      for (std::size_t n = begin; n < end; ++n) {
        const std::int64_t k = static_cast<std::int64_t>(n);
        const std::int32_t* h0 = nh ? high.samples.data() + clamp_row(k - 1 + parity, nh) * width : nullptr;
        const std::int32_t* h1 = nh ? high.samples.data() + clamp_row(k + parity, nh) * width : nullptr;
        for (std::size_t x = 0; x < width; ++x) {
          const std::int64_t sum = (nh ? std::int64_t{h0[x]} + h1[x] : 0) + 2;
          updated[n * width + x] = saturate(std::int64_t{low.samples[n * width + x]} - base::floor_div<std::int64_t>(sum, 4));
        }
      }
    });
    base::parallel_ranges(height, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        std::int32_t* row = out.samples.data() + i * width;
        if (i % 2 == parity) {
          std::copy_n(updated.data() + (i - parity) / 2 * width, width, row);
          continue;
        }
        const std::size_t n = (i + parity - 1) / 2;
        const std::int64_t k = static_cast<std::int64_t>(n);
        const std::int32_t* l0 = nl ? updated.data() + clamp_row(k - parity, nl) * width : nullptr;
        const std::int32_t* l1 = nl ? updated.data() + clamp_row(k - parity + 1, nl) * width : nullptr;
        const std::int32_t* h = high.samples.data() + n * width;
        for (std::size_t x = 0; x < width; ++x) {
          const std::int64_t sum = nl ? std::int64_t{l0[x]} + l1[x] : 0;
          row[x] = saturate(std::int64_t{h[x]} + base::floor_div<std::int64_t>(sum, 2));
        }
      }
    });
  } else {
    base::parallel_ranges(height, [&](std::size_t begin, std::size_t end) {
      std::vector<std::int64_t> updated;
      for (std::size_t y = begin; y < end; ++y) {
        const std::int32_t* l = low.samples.data() + y * nl;
        const std::int32_t* h = high.samples.data() + y * nh;
        std::int32_t* row = out.samples.data() + y * width;
        lift(nl, nh, parity, [&](std::size_t n) { return std::int64_t{l[n]}; },
             [&](std::size_t n) { return std::int64_t{h[n]}; }, updated, [&](std::size_t i, std::int32_t v) { row[i] = v; });
      }
    });
  }
  return out;
}

RawResult<Plane> inverse_53_2d(const Plane& ll, const Plane& high_rows, const Plane& high_columns,
                               const Plane& high_high, unsigned row_parity) {
  auto a = lines(ll, high_rows, row_parity, true);
  if (!a) return a;
  auto b = lines(high_columns, high_high, row_parity, true);
  if (!b) return b;
  return lines(*a, *b, 0, false);
}

}  // namespace osprane::raw::llvc
