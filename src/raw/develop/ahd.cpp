#include "raw/develop/ahd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/contract.h"
#include "base/parallel.h"
#include "raw/develop/cube_root.h"
#include "raw/develop/lanes.h"

namespace osprane::raw::demosaic::ahd {
namespace {

using raster::Rgb;

using namespace lanes;

// The working planes of one tile, reused by the tiles one thread runs.
// Each step reads only cells that the step before it wrote; vectors may
// run a few cells past a step's range (into padding or cells no later step
// reads), so values left by earlier tiles never reach a result.
struct Scratch {
  std::vector<float> samples;
  std::vector<std::int32_t> colours;
  std::array<std::vector<float>, 2> green;
  std::array<std::array<std::vector<float>, 3>, 2> rgb;
  std::array<std::array<std::vector<float>, 3>, 2> lab;
  std::array<std::vector<std::int32_t>, 2> homogeneity;
  std::vector<std::size_t> columns;
  std::vector<std::size_t> pattern_columns;
  std::size_t cells = 0;
  bool vector_root = false;  // cube_root_normal is this system's cbrtf

  void reserve(std::size_t bw, std::size_t bh) {
    // A vector starting at the last cell of a row may read two rows and a
    // few cells further.
    const std::size_t need = (bh + 2) * bw + 2 * kLanes;
    if (cells < need) {
      cells = need;
      samples.assign(need, 0.0f);
      colours.assign(need, 0);
      for (int d = 0; d < 2; ++d) {
        green[d].assign(need, 0.0f);
        for (int c = 0; c < 3; ++c) {
          rgb[d][c].assign(need, 0.0f);
          lab[d][c].assign(need, 0.0f);
        }
        homogeneity[d].assign(need, 0);
      }
    }
    if (columns.size() < bw) {
      columns.resize(bw);
      pattern_columns.resize(bw);
    }
  }
};

// The L*a*b* companding function: a cube root above 0.008856, a line below.
[[gnu::always_inline]] inline F4 lab_f(F4 t, bool vector_root) {
  const I4 cube = t > splat(0.008856f);
  F4 root;
  if (vector_root && !any(t == splat(INFINITY))) {
    root = cube_root_normal(t);
  } else {
    for (std::size_t l = 0; l < kLanes; ++l) root[l] = cube[l] ? cbrtf(t[l]) : 0.0f;
  }
  return select(cube, root, splat(7.787f) * t + splat(0.13793103f));
}

struct Tile {
  std::size_t x0, y0;  // the first output pixel
  std::size_t tw, th;  // output pixels across and down
  std::size_t bw, bh;  // buffer cells across and down
};

[[gnu::always_inline]] inline void fill(const Mosaic& m, const Tile& t, Scratch& s) {
  const std::size_t pw = m.cfa.width;
  for (std::size_t i = 0; i < t.bw; ++i) {
    s.columns[i] = mirror(static_cast<std::ptrdiff_t>(t.x0 + i) - static_cast<std::ptrdiff_t>(kMargin), m.width);
    s.pattern_columns[i] = s.columns[i] % pw;
  }
  const bool inside = t.x0 >= kMargin && t.x0 + t.tw + kMargin <= m.width;
  for (std::size_t j = 0; j < t.bh; ++j) {
    const std::size_t y = mirror(static_cast<std::ptrdiff_t>(t.y0 + j) - static_cast<std::ptrdiff_t>(kMargin), m.height);
    const float* row = m.samples.data() + y * m.width;
    const std::uint8_t* pattern = m.cfa.cells.data() + (y % m.cfa.height) * pw;
    float* samples = s.samples.data() + j * t.bw;
    std::int32_t* colours = s.colours.data() + j * t.bw;
    if (inside) {
      std::memcpy(samples, row + t.x0 - kMargin, t.bw * sizeof(float));
    } else {
      for (std::size_t i = 0; i < t.bw; ++i) samples[i] = row[s.columns[i]];
    }
    for (std::size_t i = 0; i < t.bw; ++i) colours[i] = pattern[s.pattern_columns[i]];
  }
}

// Green along rows and along columns for cells 3 .. bw - 4 of rows 3 .. bh - 4.
[[gnu::always_inline]] inline void greens(const Tile& t, Scratch& s) {
  const std::size_t bw = t.bw;
  const float* S = s.samples.data();
  const std::int32_t* C = s.colours.data();
  float* gh = s.green[0].data();
  float* gv = s.green[1].data();
  const I4 green = I4{kGreen, kGreen, kGreen, kGreen};
  for (std::size_t j = 3; j + 3 < t.bh; ++j) {
    for (std::size_t i = 3; i + 3 < bw; i += kLanes) {
      const std::size_t k = j * bw + i;
      const F4 c = load(S + k);
      const F4 l1 = load(S + k - 1), r1 = load(S + k + 1), l2 = load(S + k - 2), r2 = load(S + k + 2);
      const F4 u1 = load(S + k - bw), d1 = load(S + k + bw), u2 = load(S + k - 2 * bw), d2 = load(S + k + 2 * bw);
      const F4 h = (l1 + r1) * splat(0.5f) + ((splat(2.0f) * c - l2) - r2) * splat(0.25f);
      const F4 v = (u1 + d1) * splat(0.5f) + ((splat(2.0f) * c - u2) - d2) * splat(0.25f);
      const I4 is_green = load(C + k) == green;
      store(gh + k, select(is_green, c, vmin(vmax(h, vmin(l1, r1)), vmax(l1, r1))));
      store(gv + k, select(is_green, c, vmin(vmax(v, vmin(u1, d1)), vmax(u1, d1))));
    }
  }
}

// Full colour along one direction's greens for cells 4 .. bw - 5 of rows
// 4 .. bh - 5, then its L*a*b*, camera RGB read as linear Rec. 709 with a
// D65 white.
[[gnu::always_inline]] inline void direction(const Tile& t, Scratch& s, int d) {
  const std::size_t bw = t.bw;
  const float* S = s.samples.data();
  const std::int32_t* C = s.colours.data();
  const float* g = s.green[d].data();
  auto& rgb = s.rgb[d];
  auto& lab = s.lab[d];
  auto delta = [&](std::size_t n) { return load(S + n) - load(g + n); };
  const I4 red = I4{kRed, kRed, kRed, kRed};
  const I4 green = I4{kGreen, kGreen, kGreen, kGreen};
  const I4 blue = I4{kBlue, kBlue, kBlue, kBlue};
  for (std::size_t j = 4; j + 4 < t.bh; ++j) {
    for (std::size_t i = 4; i + 4 < bw; i += kLanes) {
      const std::size_t k = j * bw + i;
      const F4 G = load(g + k);
      const F4 own = load(S + k);
      const F4 across = G + (delta(k + 1) + delta(k - 1)) * splat(0.5f);
      const F4 down = G + (delta(k + bw) + delta(k - bw)) * splat(0.5f);
      const F4 diagonal =
          G + (((delta(k - bw - 1) + delta(k - bw + 1)) + delta(k + bw - 1)) + delta(k + bw + 1)) * splat(0.25f);
      const I4 colour = load(C + k);
      const I4 is_green = colour == green;
      // A green cell's row neighbours are red or blue, its column
      // neighbours the other one.
      const I4 red_across = load(C + k + 1) == red;
      const F4 r = select(is_green, select(red_across, across, down), select(colour == red, own, diagonal));
      const F4 b = select(is_green, select(red_across, down, across), select(colour == blue, own, diagonal));
      store(rgb[0].data() + k, r);
      store(rgb[1].data() + k, G);
      store(rgb[2].data() + k, b);
      const F4 x = ((splat(0.4124f) * r + splat(0.3576f) * G) + splat(0.1805f) * b) / splat(0.95047f);
      const F4 y = (splat(0.2126f) * r + splat(0.7152f) * G) + splat(0.0722f) * b;
      const F4 z = ((splat(0.0193f) * r + splat(0.1192f) * G) + splat(0.9505f) * b) / splat(1.08883f);
      const F4 fx = lab_f(x, s.vector_root), fy = lab_f(y, s.vector_root), fz = lab_f(z, s.vector_root);
      store(lab[0].data() + k, splat(116.0f) * fy - splat(16.0f));
      store(lab[1].data() + k, splat(500.0f) * (fx - fy));
      store(lab[2].data() + k, splat(200.0f) * (fy - fz));
    }
  }
}

// How many of its four neighbours resemble each cell in lightness and
// chroma, per direction, for cells 5 .. bw - 6 of rows 5 .. bh - 6.
[[gnu::always_inline]] inline void homogeneity(const Tile& t, Scratch& s) {
  const std::size_t bw = t.bw;
  const std::size_t steps[4] = {static_cast<std::size_t>(-1), 1, static_cast<std::size_t>(-static_cast<std::ptrdiff_t>(bw)), bw};
  for (std::size_t j = 5; j + 5 < t.bh; ++j) {
    for (std::size_t i = 5; i + 5 < bw; i += kLanes) {
      const std::size_t k = j * bw + i;
      F4 dl[2][4], dc[2][4];
      for (int d = 0; d < 2; ++d) {
        const auto& lab = s.lab[d];
        const F4 l = load(lab[0].data() + k), a = load(lab[1].data() + k), b = load(lab[2].data() + k);
        for (int n = 0; n < 4; ++n) {
          const std::size_t o = k + steps[n];
          dl[d][n] = vabs(l - load(lab[0].data() + o));
          const F4 da = a - load(lab[1].data() + o);
          const F4 db = b - load(lab[2].data() + o);
          dc[d][n] = da * da + db * db;
        }
      }
      const F4 el = vmin(vmax(dl[0][0], dl[0][1]), vmax(dl[1][2], dl[1][3]));
      const F4 ec = vmin(vmax(dc[0][0], dc[0][1]), vmax(dc[1][2], dc[1][3]));
      for (int d = 0; d < 2; ++d) {
        I4 count = I4{0, 0, 0, 0};
        for (int n = 0; n < 4; ++n) count -= (dl[d][n] <= el) & (dc[d][n] <= ec);
        store(s.homogeneity[d].data() + k, count);
      }
    }
  }
}

// Four pixels from their red, green and blue lanes, interleaved in
// registers and stored as three vectors.
[[gnu::always_inline]] inline void store_rgb(Rgb* dst, F4 r, F4 g, F4 b) {
  const F4 rg01 = __builtin_shufflevector(r, g, 0, 4, 1, 5);  // r0 g0 r1 g1
  const F4 rg23 = __builtin_shufflevector(r, g, 2, 6, 3, 7);  // r2 g2 r3 g3
  const F4 gb1 = __builtin_shufflevector(rg01, b, 3, 5, 3, 5);  // g1 b1 g1 b1
  const F4 out[3] = {__builtin_shufflevector(rg01, b, 0, 1, 4, 2), __builtin_shufflevector(gb1, rg23, 0, 1, 4, 5),
                     __builtin_shufflevector(rg23, b, 6, 2, 3, 7)};
  static_assert(sizeof(Rgb) == 3 * sizeof(float));
  std::memcpy(static_cast<void*>(dst), out, sizeof out);
}

// Each output pixel takes the direction more homogeneous over its 3 x 3
// neighbourhood, or the mean of both on a tie.
[[gnu::always_inline]] inline void choose(const Tile& t, const Scratch& s, raster::Image<Rgb>& out) {
  const std::size_t bw = t.bw;
  const std::int32_t* hh = s.homogeneity[0].data();
  const std::int32_t* hv = s.homogeneity[1].data();
  auto box = [&](const std::int32_t* h, std::size_t k) {
    I4 sum = I4{0, 0, 0, 0};
    for (std::size_t r = k - bw; r <= k + bw; r += bw) sum += (load(h + r - 1) + load(h + r)) + load(h + r + 1);
    return sum;
  };
  for (std::size_t j = kMargin; j < kMargin + t.th; ++j) {
    Rgb* dst = out.pixels.data() + (t.y0 + j - kMargin) * out.width + t.x0;
    for (std::size_t i = kMargin; i < kMargin + t.tw; i += kLanes) {
      const std::size_t k = j * bw + i;
      const I4 sh = box(hh, k);
      const I4 sv = box(hv, k);
      F4 px[3];
      for (int c = 0; c < 3; ++c) {
        const F4 a = load(s.rgb[0][c].data() + k);
        const F4 b = load(s.rgb[1][c].data() + k);
        px[c] = select(sh > sv, a, select(sv > sh, b, (a + b) * splat(0.5f)));
      }
      const std::size_t lanes = std::min(kLanes, kMargin + t.tw - i);
      if (lanes == kLanes) {
        store_rgb(dst + (i - kMargin), px[0], px[1], px[2]);
      } else {
        for (std::size_t l = 0; l < lanes; ++l) dst[i - kMargin + l] = Rgb{px[0][l], px[1][l], px[2][l]};
      }
    }
  }
}

[[gnu::always_inline]] inline void steps(const Mosaic& m, const Tile& t, Scratch& s, raster::Image<Rgb>& out) {
  fill(m, t, s);
  greens(t, s);
  direction(t, s, 0);
  direction(t, s, 1);
  homogeneity(t, s);
  choose(t, s, out);
}

// The steps inlined once more for processors with AVX2, so that a whole
// tile runs on 256-bit registers (the double-precision cube-root lanes fit
// one); the results are the same bits either way.
[[gnu::target("avx2")]] void steps_avx2(const Mosaic& m, const Tile& t, Scratch& s, raster::Image<Rgb>& out) {
  steps(m, t, s, out);
}
void steps_baseline(const Mosaic& m, const Tile& t, Scratch& s, raster::Image<Rgb>& out) { steps(m, t, s, out); }

void run_tile(const Mosaic& m, const Tile& t, raster::Image<Rgb>& out) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  thread_local Scratch scratch;
  scratch.reserve(t.bw, t.bh);
  scratch.vector_root = cube_root_matches_system();
  if (avx2) {
    steps_avx2(m, t, scratch, out);
  } else {
    steps_baseline(m, t, scratch, out);
  }
}

}  // namespace

raster::Image<Rgb> ahd(const Mosaic& m) { return ahd_tiled(m, kTileSide); }

raster::Image<Rgb> ahd_tiled(const Mosaic& m, std::size_t side) {
  base::require(side >= 1, "AHD tiles need a side of at least 1");
  const std::size_t w = m.width;
  const std::size_t h = m.height;
  // Every pixel is written by exactly one tile.
  raster::Image<Rgb> out{raster::PixelList<Rgb>::uninitialized(w * h), w, h};
  const std::size_t across = (w + side - 1) / side;
  const std::size_t down = (h + side - 1) / side;
  // Every tile writes only its own rectangle of the output.
  base::parallel_ranges(across * down, [&](std::size_t begin, std::size_t end) {
    for (std::size_t index = begin; index < end; ++index) {
      Tile t;
      t.x0 = (index % across) * side;
      t.y0 = (index / across) * side;
      t.tw = std::min(side, w - t.x0);
      t.th = std::min(side, h - t.y0);
      t.bw = t.tw + 2 * kMargin;
      t.bh = t.th + 2 * kMargin;
      run_tile(m, t, out);
    }
  });
  return out;
}

}  // namespace osprane::raw::demosaic::ahd
