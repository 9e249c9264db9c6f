#include "engine/camera_preview/framing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "pipeline/timing.h"
#include "raster/sample.h"
#include "raw/dng/opcode_apply.h"
#include "raw/finish.h"
#include "raw/raw_image.h"

namespace osprane::engine::camera_preview {

namespace framing_impl {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

std::vector<double> high_pass(const Image& image) {
  const std::size_t w = image.width, h = image.height;
  std::vector<double> lg(w * h);
  for (std::size_t i = 0; i < w * h; ++i)
    lg[i] = std::log(std::max(static_cast<double>(luma_f(image.pixels[i])), 0.0001));
  std::vector<double> out(w * h, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      double s = 0.0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx != 0 || dy != 0) s += lg[(y + static_cast<std::size_t>(dy + 1) - 1) * w + x + static_cast<std::size_t>(dx + 1) - 1];
      out[y * w + x] = lg[y * w + x] - s / 8.0;
    }
  return out;
}

double pearson(const std::vector<double>& a, const std::vector<double>& b, std::size_t min_count) {
  double sa = 0, sb = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::isfinite(a[i]) && std::isfinite(b[i])) {
      sa += a[i];
      sb += b[i];
      ++n;
    }
  if (n < min_count) return -1.0;
  const double ma = sa / static_cast<double>(n), mb = sb / static_cast<double>(n);
  double cab = 0, caa = 0, cbb = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::isfinite(a[i]) && std::isfinite(b[i])) {
      cab += (a[i] - ma) * (b[i] - mb);
      caa += (a[i] - ma) * (a[i] - ma);
      cbb += (b[i] - mb) * (b[i] - mb);
    }
  const double r = cab / std::max(std::sqrt(caa * cbb), 1e-12);
  return std::isfinite(r) ? r : -1.0;
}

}  // namespace framing_impl

std::optional<LensGeometry> lens_geometry(std::span<const raw::opcodes::Opcode> list) {
  using namespace raw::opcodes;
  const auto ops = applied_ops(list);
  for (const Opcode* op : ops)
    if (std::holds_alternative<WarpRectilinear2>(*op)) return std::nullopt;
  for (const Opcode* op : ops) {
    const auto* warp = std::get_if<WarpRectilinear>(op);
    if (warp == nullptr || warp->planes.empty()) continue;
    const auto& plane = warp->planes.size() == 1 ? warp->planes[0] : warp->planes[1];
    LensGeometry g{{plane[0], plane[1], plane[2], plane[3]}, {warp->center_x, warp->center_y}};
    bool ok = true;
    for (double k : g.radial) ok = ok && std::isfinite(k);
    for (double c : g.centre) ok = ok && std::isfinite(c) && c >= 0.0 && c <= 1.0;
    if (ok) return g;
  }
  return std::nullopt;
}

std::optional<Image> into_lens_geometry(const Image& proxy, const raw::RawImage& raw, std::size_t factor,
                                        const LensGeometry& lens) {
  if (factor == 0) return std::nullopt;
  const std::size_t rw = raw.active_area.width, rh = raw.active_area.height;
  const raw::Rect crop = raw::develop_crop(raw, rw, rh);
  double ox = 0, oy = 0;
  std::size_t sw = rw, sh = rh;
  if (crop.width >= factor && crop.height >= factor) {
    ox = static_cast<double>(crop.x);
    oy = static_cast<double>(crop.y);
    sw = crop.width;
    sh = crop.height;
  }
  if (proxy.width != sw / factor || proxy.height != sh / factor || rw < 2 || rh < 2) return std::nullopt;
  if (proxy.pixels.size() < proxy.width * proxy.height) return std::nullopt;
  const double cx = lens.centre[0] * static_cast<double>(rw - 1), cy = lens.centre[1] * static_cast<double>(rh - 1);
  double r = 1e-9;
  for (const auto& [px, py] : {std::pair{0.0, 0.0}, std::pair{static_cast<double>(rw - 1), 0.0},
                               std::pair{0.0, static_cast<double>(rh - 1)},
                               std::pair{static_cast<double>(rw - 1), static_cast<double>(rh - 1)}})
    r = std::max(r, std::hypot(px - cx, py - cy));
  const double k = static_cast<double>(factor);
  Image out{raster::PixelList<raster::Rgb>(proxy.width * proxy.height), proxy.width, proxy.height};
  raster::par_rows(out.pixels, out.width, [&](std::size_t j, std::span<raster::Rgb> row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      const double px = (static_cast<double>(i) + 0.5) * k + ox - 0.5;
      const double py = (static_cast<double>(j) + 0.5) * k + oy - 0.5;
      const double dx = (px - cx) / r, dy = (py - cy) / r;
      const double r2 = dx * dx + dy * dy;
      const double f = lens.radial[0] + lens.radial[1] * r2 + lens.radial[2] * r2 * r2 + lens.radial[3] * r2 * r2 * r2;
      const double sx = (f * r * dx + cx + 0.5 - ox) / k, sy = (f * r * dy + cy + 0.5 - oy) / k;
      if (sx >= 0.5 && sx <= static_cast<double>(proxy.width) - 0.5 && sy >= 0.5 &&
          sy <= static_cast<double>(proxy.height) - 0.5) {
        row[i] = raster::sample_bilinear(proxy, static_cast<float>(sx), static_cast<float>(sy));
      } else {
        row[i] = {framing_impl::kNan, framing_impl::kNan, framing_impl::kNan};
      }
    }
  });
  return out;
}

double alignment(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.width < 3 || a.height < 3) return -1.0;
  if (a.pixels.size() < a.width * a.height || b.pixels.size() < b.width * b.height) return -1.0;
  return framing_impl::pearson(framing_impl::high_pass(a), framing_impl::high_pass(b), 64);
}

std::optional<Image> without_clipped(const Image& raw, const std::vector<std::uint8_t>& clipped) {
  if (clipped.empty() || clipped.size() != raw.pixels.size()) return std::nullopt;
  const std::size_t count = static_cast<std::size_t>(std::count_if(clipped.begin(), clipped.end(), [](auto f) { return f != 0; }));
  if (count == 0) return std::nullopt;
  if (pipeline::profiling())
    std::fprintf(stderr, "[profile] camera look: %zu of %zu proxy pixels have a clipped sensor channel\n", count,
                 clipped.size());
  Image out = raw;
  for (std::size_t i = 0; i < clipped.size(); ++i)
    if (clipped[i]) out.pixels[i] = {framing_impl::kNan, framing_impl::kNan, framing_impl::kNan};
  return out;
}

double clips_more(std::span<const raster::Rgb> pixels, const ToneMap& map) {
  std::size_t white = 0;
  for (const raster::Rgb& p : pixels) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    const float y = luma_f({std::max(p[0], 0.0f), std::max(p[1], 0.0f), std::max(p[2], 0.0f)});
    if (map.apply(y) >= 0.98f) ++white;
  }
  return static_cast<double>(white) / static_cast<double>(std::max<std::size_t>(pixels.size(), 1));
}

std::vector<double> structure_map(const Image& image) {
  const std::size_t w = image.width, h = image.height;
  std::vector<double> lg(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    raster::Rgb c = image.pixels[i];
    for (float& v : c) v = std::isfinite(v) ? std::max(v, 0.0f) : 0.0f;
    lg[i] = std::log(std::max(static_cast<double>(luma_f(c)), 0.0001));
  }
  std::vector<double> out(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double s = 0.0;
      std::size_t n = 0;
      for (std::size_t yy = y < 2 ? 0 : y - 2; yy <= std::min(y + 2, h - 1); ++yy)
        for (std::size_t xx = x < 2 ? 0 : x - 2; xx <= std::min(x + 2, w - 1); ++xx) {
          s += lg[yy * w + xx];
          ++n;
        }
      out[y * w + x] = lg[y * w + x] - s / static_cast<double>(n);
    }
  return out;
}

namespace framing_impl {

// Correlation of map a with map b shifted by (dx, dy), over a's interior
// with a 3-pixel border left out.
double shifted_correlation(const std::vector<double>& a, const std::vector<double>& b, std::size_t w, std::size_t h,
                           int dx, int dy) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  std::size_t n = 0;
  for (std::size_t y = 3; y + 3 < h; ++y)
    for (std::size_t x = 3; x + 3 < w; ++x) {
      const auto xs = static_cast<std::ptrdiff_t>(x) + dx, ys = static_cast<std::ptrdiff_t>(y) + dy;
      if (xs < 0 || ys < 0 || xs >= static_cast<std::ptrdiff_t>(w) || ys >= static_cast<std::ptrdiff_t>(h)) continue;
      const double va = a[y * w + x], vb = b[static_cast<std::size_t>(ys) * w + static_cast<std::size_t>(xs)];
      sa += va;
      sb += vb;
      saa += va * va;
      sbb += vb * vb;
      sab += va * vb;
      ++n;
    }
  if (n < 2) return 0.0;
  const double nn = static_cast<double>(n);
  const double caa = saa - sa * sa / nn, cbb = sbb - sb * sb / nn, cab = sab - sa * sb / nn;
  if (!(caa * cbb > 1e-12)) return 0.0;
  const double r = cab / std::sqrt(caa * cbb);
  return std::isfinite(r) ? r : 0.0;
}

}  // namespace framing_impl

bool structure_agrees(const Image& raw, const Image& jpeg) {
  if (raw.width < 16 || raw.height < 16 || jpeg.width < 16 || jpeg.height < 16) return false;
  if (raw.width != jpeg.width || raw.height != jpeg.height || raw.pixels.size() != jpeg.pixels.size()) return false;
  const auto a = structure_map(raw), b = structure_map(jpeg);
  const double base = framing_impl::shifted_correlation(a, b, raw.width, raw.height, 0, 0);
  if (!(base >= 0.85)) return false;
  double best = base;
  int bx = 0, by = 0;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      const double c = framing_impl::shifted_correlation(a, b, raw.width, raw.height, dx, dy);
      if (c > best + 1e-9) {
        best = c;
        bx = dx;
        by = dy;
      }
    }
  return std::abs(bx) <= 1 && std::abs(by) <= 1;
}

}  // namespace osprane::engine::camera_preview
