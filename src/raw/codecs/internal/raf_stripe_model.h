// The context model of Fujifilm compressed stripes, shared by the decoder
// and the test encoder: line store, predictors, gradient classes, statistics
// and the placement of colour lines in the output rows. The entropy side is
// a policy: the decoder reads each residual code from the stripe's bits, the
// encoder chooses it from the wanted sample and writes it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "raw/codecs/raf_stripes.h"

namespace osprane::raw::vendor::rafc::model {

inline constexpr std::size_t kGroupRows = 6;
inline constexpr std::size_t kPasses = 6;
inline constexpr std::size_t kContexts = 3;
inline constexpr std::size_t kMainClasses = 41;
inline constexpr std::size_t kFineClasses = 5;
inline constexpr std::size_t kFineLevels = 3;
inline constexpr std::size_t kBayerLine = 384;
inline constexpr std::size_t kXTransLine = 512;
// Lines a colour holds during a group: the two carried over and the new ones.
inline constexpr std::array<std::size_t, 3> kLinesPerColour = {5, 8, 5};
// X-Trans coding masks per pass (first line, second line), bit n for
// positions with position mod 4 = n; a clear bit means interpolated.
inline constexpr std::array<std::array<std::uint8_t, 2>, kPasses> kXTransMasks = {
    {{0x0A, 0x0F}, {0x0F, 0x0A}, {0x0E, 0x0A}, {0x0F, 0x0B}, {0x0B, 0x0F}, {0x0A, 0x0E}}};
// The X-Trans layout the stream assumes, row after row (0 red, 1 green, 2 blue).
inline constexpr std::array<std::array<std::uint8_t, 6>, 6> kXTrans = {{{1, 1, 0, 1, 1, 2},
                                                                        {1, 1, 2, 1, 1, 0},
                                                                        {2, 0, 1, 0, 2, 1},
                                                                        {1, 1, 2, 1, 1, 0},
                                                                        {1, 1, 0, 1, 1, 2},
                                                                        {0, 2, 1, 2, 0, 1}}};

struct Statistic {
  std::uint32_t sum = 0;
  std::uint32_t count = 0;
};

// The Golomb parameter of a statistic: the smallest k with count << k >= sum.
inline unsigned golomb_k(const Statistic& s) {
  unsigned k = 0;
  while (k < 31 && (s.count << k) < s.sum) ++k;
  return k;
}

inline void update(Statistic& s, std::uint32_t code) {
  s.sum += (code + 1) >> 1;
  if (s.count == 64) {
    s.sum >>= 1;
    s.count = 32;
  }
  s.count += 1;
}

// The sample a residual code gives: the code's signed value (0, -1, 1, -2,
// ...) in quantisation steps, its sign flipped for negative classes, wrapped
// once when it left the range and clamped.
inline std::int32_t reconstruct(std::int32_t prediction, std::uint32_t code, bool negative, const Level& lv,
                                std::int32_t maxval) {
  const std::int32_t c = static_cast<std::int32_t>(code);
  std::int32_t residual = (c & 1) ? -((c + 1) / 2) : c / 2;
  if (negative) residual = -residual;
  std::int32_t value = prediction + residual * lv.step;
  if (value < -lv.q) {
    value += lv.step * lv.total;
  } else if (value > maxval + lv.q) {
    value -= lv.step * lv.total;
  }
  return value < 0 ? 0 : (value > maxval ? maxval : value);
}

// Where a coded sample sits: its colour, its line number in the group
// (2 and up; 0 and 1 are the carried-over lines), its position in the line
// and the group.
struct Place {
  unsigned colour = 0;
  std::size_t line = 0;
  std::size_t x = 0;
  std::size_t group = 0;
};

// The colour line and entry an output sample reads, or colour 3 for none.
struct Source {
  std::uint8_t colour = 3;
  std::uint8_t line = 0;
  std::uint16_t entry = 0;
};

// For each of the six rows of a group and each column of a stripe, the line
// entry the output sample reads.
inline std::vector<Source> output_map(std::size_t width, bool xtrans) {
  std::vector<Source> map(kGroupRows * width);
  for (std::size_t r = 0; r < kGroupRows; ++r) {
    for (std::size_t x = 0; x < width; ++x) {
      Source& s = map[r * width + x];
      if (xtrans) {
        s.colour = kXTrans[r][x % 6];
        s.line = static_cast<std::uint8_t>(s.colour == 1 ? r + 2 : (r >> 1) + 2);
        s.entry = static_cast<std::uint16_t>(x % 3 == 0 ? 2 * (x / 3) : 2 * (x / 3) + 1);
      } else {
        const bool odd_row = r & 1, odd_col = x & 1;
        // Even rows: red / green; odd rows: green / blue.
        s.colour = static_cast<std::uint8_t>((odd_row ? 1 : 0) + (odd_col ? 1 : 0));
        s.line = static_cast<std::uint8_t>(s.colour == 1 ? r + 2 : (r >> 1) + 2);
        s.entry = static_cast<std::uint16_t>(x / 2);
      }
    }
  }
  return map;
}

// Runs the model over one stripe. The coder provides each residual code:
//   bool code(unsigned k, const Level& level, std::int32_t prediction,
//             bool negative, const Place& place, std::uint32_t& code)
// returning false (and keeping its own error) to stop. Quantisers come from
// `quantiser(group)`, which returns a negative number past its table.
// Output rows go to `out` (height x stripe width). Returns 0 when done,
// 1 when the coder stopped, 2 when a quantiser was missing.
template <class Coder, class Quantiser>
int run_stripe(std::size_t width, std::size_t groups, std::uint32_t bits, bool xtrans, Quantiser&& quantiser,
               Coder& coder, std::span<std::uint16_t> out) {
  const std::int32_t maxval = static_cast<std::int32_t>((std::uint32_t{1} << bits) - 1);
  const std::size_t lw = xtrans ? kXTransLine : kBayerLine;
  const std::size_t stride = lw + 2;
  std::array<std::size_t, 3> base{};
  base[1] = kLinesPerColour[0];
  base[2] = base[1] + kLinesPerColour[1];
  std::vector<std::int32_t> store((base[2] + kLinesPerColour[2]) * stride, 0);
  const auto line = [&](unsigned colour, std::size_t n) { return store.data() + (base[colour] + n) * stride + 1; };

  std::array<Level, kFineLevels> fine_levels;
  std::array<std::array<std::array<std::array<Statistic, kFineClasses>, 2>, kContexts>, kFineLevels> fine;
  for (std::size_t l = 0; l < kFineLevels; ++l) {
    fine_levels[l] = level(static_cast<std::int32_t>(l), bits);
    for (auto& ctx : fine[l]) {
      for (auto& parity : ctx) parity.fill(Statistic{fine_levels[l].seed, 1});
    }
  }
  std::array<std::array<std::array<Statistic, kMainClasses>, 2>, kContexts> main;
  Level lv;
  std::int32_t previous_q = -1;
  const std::vector<Source> map = output_map(width, xtrans);

  for (std::size_t g = 0; g < groups; ++g) {
    const std::int32_t q = quantiser(g);
    if (q < 0) return 2;
    if (q != previous_q) {
      lv = level(q, bits);
      for (auto& ctx : main) {
        for (auto& parity : ctx) parity.fill(Statistic{lv.seed, 1});
      }
      previous_q = q;
    }
    std::array<std::size_t, 3> next = {2, 2, 2};
    for (std::size_t w = 0; w < kPasses; ++w) {
      const unsigned colours[2] = {static_cast<unsigned>(w % 2), static_cast<unsigned>(w % 2 + 1)};
      std::int32_t* cur[2];
      const std::int32_t* prev[2];
      const std::int32_t* prev2[2];
      std::size_t numbers[2];
      for (int i = 0; i < 2; ++i) {
        numbers[i] = next[colours[i]]++;
        cur[i] = line(colours[i], numbers[i]);
        prev[i] = line(colours[i], numbers[i] - 1);
        prev2[i] = line(colours[i], numbers[i] - 2);
        cur[i][-1] = prev[i][0];
        cur[i][lw] = prev[i][lw - 1];
      }
      const std::size_t ctx = w % 3;
      const std::uint8_t masks[2] = {xtrans ? kXTransMasks[w][0] : std::uint8_t{0x0F},
                                     xtrans ? kXTransMasks[w][1] : std::uint8_t{0x0F}};
      // One position of one line; false when the coder stopped.
      const auto sample = [&](int i, std::size_t x) -> bool {
        std::int32_t* C = cur[i];
        const std::int32_t* P = prev[i];
        const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(x);
        std::int32_t prediction, g1, g2;
        const std::int32_t b = P[p], c = P[p - 1], d = P[p + 1];
        if ((x & 1) == 0) {
          const std::int32_t f = prev2[i][p];
          const std::int32_t bc = std::abs(b - c), bd = std::abs(b - d), bf = std::abs(b - f);
          std::int32_t pair;
          if (bc > bd && bc > bf) {
            pair = d + f;
          } else if (bd > bc && bd > bf) {
            pair = c + f;
          } else {
            pair = c + d;
          }
          prediction = (2 * b + pair) >> 2;
          g1 = b - f;
          g2 = c - b;
        } else {
          const std::int32_t a = C[p - 1], r = C[p + 1];
          const bool outside = b < std::min(c, d) || b > std::max(c, d);
          prediction = outside ? (2 * b + a + r) >> 2 : (a + r) >> 1;
          g1 = b - c;
          g2 = c - a;
        }
        if (!((masks[i] >> (x & 3)) & 1)) {
          C[p] = prediction;
          return true;
        }
        const std::int32_t s = std::abs(g1) + std::abs(g2);
        const std::int32_t u = s < 6 ? 0 : s == 6 ? std::min(q, 1) : s == 7 ? std::min(q, 2) : q;
        Statistic* stat;
        const Level* coding;
        bool negative;
        if (u < q) {
          const auto sgn = [u](std::int32_t v) { return v > u ? 1 : (v < -u ? -1 : 0); };
          const std::int32_t cls = 3 * sgn(g1) + sgn(g2);
          negative = cls < 0;
          stat = &fine[static_cast<std::size_t>(u)][ctx][x & 1][static_cast<std::size_t>(std::abs(cls))];
          coding = &fine_levels[static_cast<std::size_t>(u)];
        } else {
          const auto quant = [&](std::int32_t v) {
            const std::int32_t m = std::abs(v);
            const std::int32_t z = m <= q ? 0 : m < lv.t1 ? 1 : m < lv.t2 ? 2 : m < lv.t3 ? 3 : 4;
            return v < 0 ? -z : z;
          };
          const std::int32_t cls = 9 * quant(g1) + quant(g2);
          negative = cls < 0;
          stat = &main[ctx][x & 1][static_cast<std::size_t>(std::abs(cls))];
          coding = &lv;
        }
        std::uint32_t code = 0;
        if (!coder.code(golomb_k(*stat), *coding, prediction, negative, Place{colours[i], numbers[i], x, g}, code)) {
          return false;
        }
        update(*stat, code);
        C[p] = reconstruct(prediction, code, negative, *coding, maxval);
        return true;
      };
      for (std::size_t it = 0; it <= lw / 2 + 3; ++it) {
        const std::size_t e = 2 * it;
        if (e < lw) {
          if (!sample(0, e) || !sample(1, e)) return 1;
        }
        if (it >= 4 && 2 * it - 7 < lw) {
          const std::size_t o = 2 * it - 7;
          if (!sample(0, o) || !sample(1, o)) return 1;
        }
      }
    }
    for (std::size_t r = 0; r < kGroupRows; ++r) {
      std::uint16_t* row = out.data() + (g * kGroupRows + r) * width;
      const Source* src = map.data() + r * width;
      for (std::size_t x = 0; x < width; ++x) {
        row[x] = static_cast<std::uint16_t>(line(src[x].colour, src[x].line)[src[x].entry]);
      }
    }
    for (unsigned colour = 0; colour < 3; ++colour) {
      const std::size_t last = kLinesPerColour[colour] - 1;
      std::copy(line(colour, last - 1) - 1, line(colour, last - 1) - 1 + stride, line(colour, 0) - 1);
      std::copy(line(colour, last) - 1, line(colour, last) - 1 + stride, line(colour, 1) - 1);
    }
  }
  return 0;
}

}  // namespace osprane::raw::vendor::rafc::model
