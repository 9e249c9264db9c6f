#include "engine/camera_preview/framing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "pipeline/timing.h"
#include "raster/resample.h"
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

namespace osprane::engine::camera_preview {

namespace cr3_impl {

struct EdgeSample {
  float gx, gy, x, y, m;
  bool held;
};

std::vector<std::array<float, 2>> gradients(const Image& image) {
  const std::size_t w = image.width, h = image.height;
  std::vector<std::array<float, 2>> g(w * h, {0.0f, 0.0f});
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x)
      g[y * w + x] = {luma_f(image.pixels[y * w + x + 1]) - luma_f(image.pixels[y * w + x - 1]),
                      luma_f(image.pixels[(y + 1) * w + x]) - luma_f(image.pixels[(y - 1) * w + x])};
  return g;
}

std::array<float, 2> map_point(const Cr3Framing& f, float px, float py, float w, float h) {
  return {(f.offset[0] + 0.5f) * w + f.scale * (px - w / 2), (f.offset[1] + 0.5f) * h + f.scale * (py - h / 2)};
}

// Bilinear sample of the gradient field at (x, y), pixel centres at +0.5.
std::array<float, 2> sample_gradient(const std::vector<std::array<float, 2>>& g, std::size_t w, std::size_t h, float x,
                                     float y) {
  const float fx = std::clamp(x - 0.5f, 0.0f, static_cast<float>(w - 1));
  const float fy = std::clamp(y - 0.5f, 0.0f, static_cast<float>(h - 1));
  const auto x0 = static_cast<std::size_t>(fx), y0 = static_cast<std::size_t>(fy);
  const std::size_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
  std::array<float, 2> out{};
  for (int k = 0; k < 2; ++k) {
    const float top = g[y0 * w + x0][k] * (1 - ax) + g[y0 * w + x1][k] * ax;
    const float bottom = g[y1 * w + x0][k] * (1 - ax) + g[y1 * w + x1][k] * ax;
    out[k] = top * (1 - ay) + bottom * ay;
  }
  return out;
}

std::optional<double> agreement(const std::vector<EdgeSample>& samples, bool held,
                                const std::vector<std::array<float, 2>>& g, std::size_t w, std::size_t h,
                                const Cr3Framing& f) {
  double sum = 0.0, total = 0.0;
  std::size_t e = 0, n = 0;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  for (const EdgeSample& s : samples) {
    if (s.held != held) continue;
    ++e;
    const auto q = map_point(f, s.x, s.y, fw, fh);
    if (!(q[0] >= 1.5f && q[0] <= fw - 1.5f && q[1] >= 1.5f && q[1] <= fh - 1.5f)) continue;
    const auto gr = sample_gradient(g, w, h, q[0], q[1]);
    const float gm = std::hypot(gr[0], gr[1]);
    if (!(gm > 0.01f) || !std::isfinite(gm)) continue;
    const double wt = std::min(s.m, 0.25f);
    sum += wt * (s.gx * gr[0] + s.gy * gr[1]) / (gm * s.m);
    total += wt;
    ++n;
  }
  if (n < 64 || 5 * n < 4 * e || !(total > 0.0)) return std::nullopt;
  return sum / total;
}

}  // namespace cr3_impl

Cr3Framing estimate_cr3_framing(const Image& raw_full, const Image& preview_full) {
  using namespace cr3_impl;
  const Cr3Framing identity;
  const Image raw = raster::fit(raw_full, 96, 96, raster::ResampleFilter::Mitchell);
  const std::size_t w = raw.width, h = raw.height;
  if (w < 16 || h < 16) return identity;
  const Image preview = raster::fit(preview_full, w, h, raster::ResampleFilter::Mitchell);
  if (preview.width != w || preview.height != h) return identity;
  const auto g = gradients(raw);
  const auto pg = gradients(preview);
  std::vector<EdgeSample> samples;
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const auto [gx, gy] = pg[y * w + x];
      const float m = std::hypot(gx, gy);
      const float l = luma_f(preview.pixels[y * w + x]);
      if (!(m > 0.03f) || !std::isfinite(m) || !(l >= 0.02f && l < 0.9f)) continue;
      samples.push_back({gx, gy, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, m, (x + y) % 3 == 0});
    }
  if (samples.size() < 192) return identity;
  const auto base = agreement(samples, false, g, w, h, identity);
  if (!base) return identity;
  Cr3Framing best = identity;
  double best_score = *base;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  auto consider = [&](const Cr3Framing& f) {
    const auto s = agreement(samples, false, g, w, h, f);
    if (s && *s > best_score) {
      best_score = *s;
      best = f;
    }
  };
  for (int i = -10; i <= 10; ++i)
    for (int j = -4; j <= 4; ++j)
      for (int k = -4; k <= 4; ++k)
        consider({1.0f + 0.01f * static_cast<float>(i), {0.5f * static_cast<float>(j) / fw, 0.5f * static_cast<float>(k) / fh}});
  const Cr3Framing centre = best;
  for (int i = -5; i <= 5; ++i)
    for (int j = -4; j <= 4; ++j)
      for (int k = -4; k <= 4; ++k) {
        const Cr3Framing f{centre.scale + 0.002f * static_cast<float>(i),
                           {centre.offset[0] + 0.125f * static_cast<float>(j) / fw,
                            centre.offset[1] + 0.125f * static_cast<float>(k) / fh}};
        if (f.scale < 0.9f || f.scale > 1.1f || std::abs(f.offset[0]) > 2.0f / fw || std::abs(f.offset[1]) > 2.0f / fh)
          continue;
        consider(f);
      }
  const auto h0 = agreement(samples, true, g, w, h, identity);
  const auto h1 = agreement(samples, true, g, w, h, best);
  if (!h0 || !h1) return identity;
  if (!(best_score >= 0.9 && best_score >= *base + 0.04 && *h1 >= 0.9 && *h1 >= *h0 + 0.04)) return identity;
  if (pipeline::profiling())
    std::fprintf(stderr,
                 "[profile] CR3 JPEG framing Cr3Framing { scale: %g, offset: [%g, %g] }, held-out edge agreement "
                 "%.4f -> %.4f\n",
                 static_cast<double>(best.scale), static_cast<double>(best.offset[0]),
                 static_cast<double>(best.offset[1]), *h0, *h1);
  return best;
}

Image align_cr3_framing(const Image& image, const Cr3Framing& f) {
  const std::size_t w = image.width, h = image.height;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  Image out{raster::PixelList<raster::Rgb>(w * h), w, h};
  raster::par_rows(out.pixels, w, [&](std::size_t y, std::span<raster::Rgb> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const auto q = cr3_impl::map_point(f, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, fw, fh);
      if (q[0] >= 0.5f && q[0] <= fw - 0.5f && q[1] >= 0.5f && q[1] <= fh - 0.5f) {
        row[x] = raster::sample_bilinear(image, q[0], q[1]);
      } else {
        row[x] = {framing_impl::kNan, framing_impl::kNan, framing_impl::kNan};
      }
    }
  });
  return out;
}

}  // namespace osprane::engine::camera_preview
