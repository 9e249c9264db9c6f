#include "raw/develop/ahd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/contract.h"
#include "base/parallel.h"

namespace osprane::raw::demosaic::ahd {
namespace {

using raster::Rgb;

// The working buffers of one tile, reused by the tiles one thread runs.
// Each step reads only cells that the step before it wrote, so stale values
// from an earlier tile are never read.
struct Scratch {
  std::vector<float> samples;
  std::vector<std::uint8_t> colours;
  std::array<std::vector<float>, 2> green;
  std::array<std::vector<Rgb>, 2> rgb;
  std::array<std::vector<Rgb>, 2> lab;
  std::array<std::vector<std::uint8_t>, 2> homogeneity;
  std::vector<std::size_t> columns;

  // Room for a tile of bw x bh buffer cells.
  void reserve(std::size_t bw, std::size_t bh) {
    const std::size_t cells = bw * bh;
    if (samples.size() >= cells && columns.size() >= bw) return;
    samples.resize(cells);
    colours.resize(cells);
    for (int d = 0; d < 2; ++d) {
      green[d].resize(cells);
      rgb[d].resize(cells);
      lab[d].resize(cells);
      homogeneity[d].resize(cells);
    }
    columns.resize(std::max(columns.size(), bw));
  }
};

float lab_f(float t) { return t > 0.008856f ? cbrtf(t) : 7.787f * t + 0.13793103f; }

// Camera RGB read as linear Rec. 709 with a D65 white.
Rgb to_lab(const Rgb& c) {
  const float x = ((0.4124f * c[0] + 0.3576f * c[1]) + 0.1805f * c[2]) / 0.95047f;
  const float y = (0.2126f * c[0] + 0.7152f * c[1]) + 0.0722f * c[2];
  const float z = ((0.0193f * c[0] + 0.1192f * c[1]) + 0.9505f * c[2]) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

struct Tile {
  std::size_t x0, y0;  // the first output pixel
  std::size_t tw, th;  // output pixels across and down
  std::size_t bw, bh;  // buffer cells across and down
};

void fill(const Mosaic& m, const Tile& t, Scratch& s) {
  for (std::size_t i = 0; i < t.bw; ++i) {
    s.columns[i] = mirror(static_cast<std::ptrdiff_t>(t.x0 + i) - static_cast<std::ptrdiff_t>(kMargin), m.width);
  }
  const std::size_t pw = m.cfa.width;
  for (std::size_t j = 0; j < t.bh; ++j) {
    const std::size_t y = mirror(static_cast<std::ptrdiff_t>(t.y0 + j) - static_cast<std::ptrdiff_t>(kMargin), m.height);
    const float* row = m.samples.data() + y * m.width;
    const std::uint8_t* pattern = m.cfa.cells.data() + (y % m.cfa.height) * pw;
    float* samples = s.samples.data() + j * t.bw;
    std::uint8_t* colours = s.colours.data() + j * t.bw;
    for (std::size_t i = 0; i < t.bw; ++i) {
      const std::size_t x = s.columns[i];
      samples[i] = row[x];
      colours[i] = pattern[x % pw];
    }
  }
}

void greens(const Tile& t, Scratch& s) {
  const std::size_t bw = t.bw;
  const float* S = s.samples.data();
  float* gh = s.green[0].data();
  float* gv = s.green[1].data();
  for (std::size_t j = 3; j + 3 < t.bh; ++j) {
    for (std::size_t i = 3; i + 3 < bw; ++i) {
      const std::size_t k = j * bw + i;
      const float c = S[k];
      const float l1 = S[k - 1], r1 = S[k + 1], l2 = S[k - 2], r2 = S[k + 2];
      const float u1 = S[k - bw], d1 = S[k + bw], u2 = S[k - 2 * bw], d2 = S[k + 2 * bw];
      const float h = (l1 + r1) * 0.5f + ((2.0f * c - l2) - r2) * 0.25f;
      const float v = (u1 + d1) * 0.5f + ((2.0f * c - u2) - d2) * 0.25f;
      const bool green = s.colours[k] == kGreen;
      gh[k] = green ? c : std::min(std::max(h, std::min(l1, r1)), std::max(l1, r1));
      gv[k] = green ? c : std::min(std::max(v, std::min(u1, d1)), std::max(u1, d1));
    }
  }
}

// Full colour along one direction's greens, then its L*a*b*.
void direction(const Tile& t, Scratch& s, int d) {
  const std::size_t bw = t.bw;
  const float* S = s.samples.data();
  const std::uint8_t* C = s.colours.data();
  const float* g = s.green[d].data();
  Rgb* rgb = s.rgb[d].data();
  Rgb* lab = s.lab[d].data();
  auto delta = [&](std::size_t n) { return S[n] - g[n]; };
  for (std::size_t j = 4; j + 4 < t.bh; ++j) {
    for (std::size_t i = 4; i + 4 < bw; ++i) {
      const std::size_t k = j * bw + i;
      const float G = g[k];
      Rgb px{0.0f, G, 0.0f};
      const std::uint8_t own = C[k];
      if (own == kGreen) {
        px[C[k + 1]] = G + (delta(k + 1) + delta(k - 1)) * 0.5f;
        px[C[k + bw]] = G + (delta(k + bw) + delta(k - bw)) * 0.5f;
      } else {
        px[own] = S[k];
        px[2 - own] = G + (((delta(k - bw - 1) + delta(k - bw + 1)) + delta(k + bw - 1)) + delta(k + bw + 1)) * 0.25f;
      }
      rgb[k] = px;
      lab[k] = to_lab(px);
    }
  }
}

void homogeneity(const Tile& t, Scratch& s) {
  const std::size_t bw = t.bw;
  const Rgb* lh = s.lab[0].data();
  const Rgb* lv = s.lab[1].data();
  std::uint8_t* hh = s.homogeneity[0].data();
  std::uint8_t* hv = s.homogeneity[1].data();
  const std::ptrdiff_t steps[4] = {-1, 1, -static_cast<std::ptrdiff_t>(bw), static_cast<std::ptrdiff_t>(bw)};
  for (std::size_t j = 5; j + 5 < t.bh; ++j) {
    for (std::size_t i = 5; i + 5 < bw; ++i) {
      const std::size_t k = j * bw + i;
      float dlh[4], dch[4], dlv[4], dcv[4];
      for (int n = 0; n < 4; ++n) {
        const std::size_t o = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + steps[n]);
        dlh[n] = std::fabs(lh[k][0] - lh[o][0]);
        dlv[n] = std::fabs(lv[k][0] - lv[o][0]);
        const float ah = lh[k][1] - lh[o][1], bh = lh[k][2] - lh[o][2];
        const float av = lv[k][1] - lv[o][1], bv = lv[k][2] - lv[o][2];
        dch[n] = ah * ah + bh * bh;
        dcv[n] = av * av + bv * bv;
      }
      const float el = std::min(std::max(dlh[0], dlh[1]), std::max(dlv[2], dlv[3]));
      const float ec = std::min(std::max(dch[0], dch[1]), std::max(dcv[2], dcv[3]));
      std::uint8_t nh = 0, nv = 0;
      for (int n = 0; n < 4; ++n) {
        nh += (dlh[n] <= el && dch[n] <= ec) ? 1 : 0;
        nv += (dlv[n] <= el && dcv[n] <= ec) ? 1 : 0;
      }
      hh[k] = nh;
      hv[k] = nv;
    }
  }
}

void choose(const Tile& t, const Scratch& s, raster::Image<Rgb>& out) {
  const std::size_t bw = t.bw;
  const std::uint8_t* hh = s.homogeneity[0].data();
  const std::uint8_t* hv = s.homogeneity[1].data();
  for (std::size_t j = kMargin; j < kMargin + t.th; ++j) {
    Rgb* dst = out.pixels.data() + (t.y0 + j - kMargin) * out.width + t.x0;
    for (std::size_t i = kMargin; i < kMargin + t.tw; ++i) {
      const std::size_t k = j * bw + i;
      int sh = 0, sv = 0;
      for (std::size_t r = k - bw; r <= k + bw; r += bw) {
        sh += hh[r - 1] + hh[r] + hh[r + 1];
        sv += hv[r - 1] + hv[r] + hv[r + 1];
      }
      const Rgb& a = s.rgb[0][k];
      const Rgb& b = s.rgb[1][k];
      Rgb px;
      if (sh > sv) {
        px = a;
      } else if (sv > sh) {
        px = b;
      } else {
        px = {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
      }
      dst[i - kMargin] = px;
    }
  }
}

void run_tile(const Mosaic& m, const Tile& t, raster::Image<Rgb>& out) {
  thread_local Scratch scratch;
  scratch.reserve(t.bw, t.bh);
  fill(m, t, scratch);
  greens(t, scratch);
  direction(t, scratch, 0);
  direction(t, scratch, 1);
  homogeneity(t, scratch);
  choose(t, scratch, out);
}

}  // namespace

raster::Image<Rgb> ahd(const Mosaic& m) { return ahd_tiled(m, kTileSide); }

raster::Image<Rgb> ahd_tiled(const Mosaic& m, std::size_t side) {
  base::require(side >= 1, "AHD tiles need a side of at least 1");
  const std::size_t w = m.width;
  const std::size_t h = m.height;
  raster::Image<Rgb> out{raster::PixelList<Rgb>(w * h), w, h};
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
