#include "raw/develop/bilinear.h"

#include <cstdint>

#include "base/parallel.h"

namespace osprane::raw::demosaic::bilinear {
namespace {

using raster::Rgb;

// Interior lists as index steps into the sample list.
struct Steps {
  std::vector<std::ptrdiff_t> steps;
  float count = 0.0f;
};

// The mean of the colour-c samples within radius 1, else 2, searched through
// the mirrored reads; nothing found gives the pixel's own sample.
float border_mean(const Mosaic& m, std::ptrdiff_t x, std::ptrdiff_t y, std::uint8_t c) {
  for (int r = 1; r <= 2; ++r) {
    float sum = 0.0f;
    int n = 0;
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        if (m.color(x + dx, y + dy) != c) continue;
        sum += m.sample(x + dx, y + dy);
        ++n;
      }
    }
    if (n > 0) return sum / static_cast<float>(n);
  }
  return m.sample(x, y);
}

}  // namespace

Table neighbour_table(const Cfa& cfa) {
  const auto pw = static_cast<int>(cfa.width);
  const auto ph = static_cast<int>(cfa.height);
  Table table(cfa.cells.size());
  auto colour_of = [&](int cx, int cy, int dx, int dy) {
    const int col = ((cx + dx) % pw + pw) % pw;
    const int row = ((cy + dy) % ph + ph) % ph;
    return cfa.cells[static_cast<std::size_t>(row * pw + col)];
  };
  for (int cy = 0; cy < ph; ++cy) {
    for (int cx = 0; cx < pw; ++cx) {
      auto& entry = table[static_cast<std::size_t>(cy * pw + cx)];
      for (std::uint8_t c = 0; c < 3; ++c) {
        for (int r = 1; r <= 2 && entry[c].empty(); ++r) {
          for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
              if (colour_of(cx, cy, dx, dy) == c) entry[c].push_back({dx, dy});
        }
      }
    }
  }
  return table;
}

raster::Image<Rgb> bilinear(const Mosaic& m) {
  const std::size_t w = m.width;
  const std::size_t h = m.height;
  const Table table = neighbour_table(m.cfa);
  std::vector<std::array<Steps, 3>> steps(table.size());
  for (std::size_t cell = 0; cell < table.size(); ++cell) {
    for (std::size_t c = 0; c < 3; ++c) {
      for (const Offset& o : table[cell][c]) steps[cell][c].steps.push_back(o.dy * static_cast<std::ptrdiff_t>(w) + o.dx);
      steps[cell][c].count = static_cast<float>(table[cell][c].size());
    }
  }
  raster::Image<Rgb> out{raster::PixelList<Rgb>(w * h), w, h};
  const float* samples = m.samples.data();
  base::par_rows(std::span<Rgb>(out.pixels), w, [&](std::size_t y, std::span<Rgb> row) {
    const bool interior_row = y >= 2 && y + 2 < h;
    const std::size_t pattern_row = (y % m.cfa.height) * m.cfa.width;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t cell = pattern_row + x % m.cfa.width;
      const std::uint8_t own = m.cfa.cells[cell];
      const float* here = samples + y * w + x;
      Rgb& px = row[x];
      if (interior_row && x >= 2 && x + 2 < w) {
        for (std::size_t c = 0; c < 3; ++c) {
          const Steps& s = steps[cell][c];
          if (c == own || s.steps.empty()) {
            px[c] = *here;
            continue;
          }
          float sum = 0.0f;
          for (std::ptrdiff_t step : s.steps) sum += here[step];
          px[c] = sum / s.count;
        }
      } else {
        const auto sx = static_cast<std::ptrdiff_t>(x);
        const auto sy = static_cast<std::ptrdiff_t>(y);
        for (std::uint8_t c = 0; c < 3; ++c) px[c] = c == own ? *here : border_mean(m, sx, sy, c);
      }
    }
  });
  return out;
}

}  // namespace osprane::raw::demosaic::bilinear
