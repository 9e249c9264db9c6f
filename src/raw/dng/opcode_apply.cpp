#include "raw/dng/opcode_apply.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/numbers.h"
#include "raster/sample.h"

namespace osprane::raw::opcodes {
namespace {

using raster::Image;
using raster::Rgb;

struct Buffer {
  std::span<float> samples;
  std::size_t width;
  std::size_t height;
  std::size_t spp;
  float full_scale;
  const Cfa* cfa;

  float& at(std::size_t x, std::size_t y, std::size_t p) const { return samples[(y * width + x) * spp + p]; }
};

// Visits every sample of the area: f(x, y, plane, value).
template <class F>
void walk_area(const Buffer& b, const Area& area, F&& f) {
  const std::size_t row_end = std::min<std::size_t>(area.bottom, b.height);
  const std::size_t col_end = std::min<std::size_t>(area.right, b.width);
  const std::size_t planes = area.planes == 0 ? 1 : area.planes;
  const std::size_t plane_end = std::min<std::size_t>(std::size_t{area.plane} + planes, b.spp);
  const std::size_t row_step = std::max<std::uint32_t>(area.row_pitch, 1);
  const std::size_t col_step = std::max<std::uint32_t>(area.col_pitch, 1);
  if (area.top >= row_end || area.left >= col_end || area.plane >= plane_end) return;
  for (std::size_t y = area.top; y < row_end; y += row_step) {
    for (std::size_t x = area.left; x < col_end; x += col_step) {
      for (std::size_t p = area.plane; p < plane_end; ++p) f(x, y, p, b.at(x, y, p));
    }
  }
}

void vignette(const Buffer& b, const FixVignetteRadial& op) {
  const double w = static_cast<double>(b.width);
  const double h = static_cast<double>(b.height);
  const double cx = op.center_x * w;
  const double cy = op.center_y * h;
  const double rmax = max_radius(cx, cy, w, h);
  const double rmax2 = rmax * rmax;
  for (std::size_t y = 0; y < b.height; ++y) {
    const double dy = static_cast<double>(y) + 0.5 - cy;
    for (std::size_t x = 0; x < b.width; ++x) {
      const double dx = static_cast<double>(x) + 0.5 - cx;
      const double r2 = (dx * dx + dy * dy) / rmax2;
      const double r4 = r2 * r2;
      const double r6 = r4 * r2;
      const double r8 = r6 * r2;
      const double r10 = r8 * r2;
      const auto gain =
          static_cast<float>(1.0 + op.k[0] * r2 + op.k[1] * r4 + op.k[2] * r6 + op.k[3] * r8 + op.k[4] * r10);
      for (std::size_t p = 0; p < b.spp; ++p) b.at(x, y, p) *= gain;
    }
  }
}

using Positions = std::vector<std::pair<std::size_t, std::size_t>>;

void bad_constant(const Buffer& b, const FixBadPixelsConstant& op) {
  if (b.spp != 1) return;
  const auto threshold = static_cast<float>(op.constant / 65535.0 * b.full_scale);
  Positions positions;
  for (std::size_t y = 0; y < b.height && positions.size() < kMaxBadPixels; ++y) {
    for (std::size_t x = 0; x < b.width && positions.size() < kMaxBadPixels; ++x) {
      if (b.at(x, y, 0) == threshold) positions.emplace_back(x, y);
    }
  }
  fix_pixels(b.samples, b.width, b.height, b.spp, b.cfa, positions);
}

void bad_list(const Buffer& b, const FixBadPixelsList& op) {
  Positions positions;
  for (const auto& [row, column] : op.points) {
    if (positions.size() >= kMaxBadPixels) break;
    if (column < b.width && row < b.height) positions.emplace_back(column, row);
  }
  for (const auto& [top, left, bottom, right] : op.rects) {
    const std::size_t row_end = std::min<std::size_t>(bottom, b.height);
    const std::size_t col_end = std::min<std::size_t>(right, b.width);
    for (std::size_t y = top; y < row_end && positions.size() < kMaxBadPixels; ++y) {
      for (std::size_t x = left; x < col_end && positions.size() < kMaxBadPixels; ++x) positions.emplace_back(x, y);
    }
  }
  fix_pixels(b.samples, b.width, b.height, b.spp, b.cfa, positions);
}

void map_table(const Buffer& b, const MapTable& op) {
  if (op.table.empty()) return;
  const auto last = static_cast<std::int64_t>(op.table.size() - 1);
  walk_area(b, op.area, [&](std::size_t, std::size_t, std::size_t, float& v) {
    const float position = v / b.full_scale * 65535.0f;
    const auto i = std::clamp<std::int64_t>(base::saturating_cast<std::int64_t>(std::round(position)), 0, last);
    v = static_cast<float>(op.table[static_cast<std::size_t>(i)]) / 65535.0f * b.full_scale;
  });
}

void map_polynomial(const Buffer& b, const MapPolynomial& op) {
  if (op.coefficients.empty()) return;
  walk_area(b, op.area, [&](std::size_t, std::size_t, std::size_t, float& v) {
    const double t = static_cast<double>(v / b.full_scale);
    double acc = op.coefficients.back();
    for (std::size_t k = op.coefficients.size() - 1; k-- > 0;) acc = acc * t + op.coefficients[k];
    v = static_cast<float>(acc) * b.full_scale;
  });
}

void gain_map(const Buffer& b, const GainMap& op) {
  const std::uint64_t cells = std::uint64_t{op.points_v} * op.points_h;
  if (cells == 0 || op.map_planes == 0 || op.gains.size() / op.map_planes < cells ||
      op.gains.size() != cells * op.map_planes) {
    return;  // the reader's invariant does not hold: not applied
  }
  const double w = static_cast<double>(b.width);
  const double h = static_cast<double>(b.height);
  const double last_v = static_cast<double>(op.points_v - 1);
  const double last_h = static_cast<double>(op.points_h - 1);
  auto gain_at = [&](std::size_t row, std::size_t col, std::size_t q) {
    return op.gains[(row * op.points_h + col) * op.map_planes + q];
  };
  walk_area(b, op.area, [&](std::size_t x, std::size_t y, std::size_t p, float& v) {
    double fv = op.spacing_v > 0 ? (static_cast<double>(y) / h - op.origin_v) / op.spacing_v : 0.0;
    double fu = op.spacing_h > 0 ? (static_cast<double>(x) / w - op.origin_h) / op.spacing_h : 0.0;
    fv = std::isnan(fv) ? 0.0 : std::clamp(fv, 0.0, last_v);
    fu = std::isnan(fu) ? 0.0 : std::clamp(fu, 0.0, last_h);
    const auto row0 = static_cast<std::size_t>(std::floor(fv));
    const auto col0 = static_cast<std::size_t>(std::floor(fu));
    const std::size_t row1 = std::min<std::size_t>(row0 + 1, op.points_v - 1);
    const std::size_t col1 = std::min<std::size_t>(col0 + 1, op.points_h - 1);
    const std::size_t q = std::min<std::size_t>(p - op.area.plane, op.map_planes - 1);
    const auto tu = static_cast<float>(fu - static_cast<double>(col0));
    const auto tv = static_cast<float>(fv - static_cast<double>(row0));
    const float upper = gain_at(row0, col0, q) + (gain_at(row0, col1, q) - gain_at(row0, col0, q)) * tu;
    const float lower = gain_at(row1, col0, q) + (gain_at(row1, col1, q) - gain_at(row1, col0, q)) * tu;
    v *= upper + (lower - upper) * tv;
  });
}

enum class Along { Rows, Columns };
enum class Change { Add, Multiply };

void per_line(const Buffer& b, const Area& area, const std::vector<float>& values, Along along, Change change) {
  const std::size_t row_step = std::max<std::uint32_t>(area.row_pitch, 1);
  const std::size_t col_step = std::max<std::uint32_t>(area.col_pitch, 1);
  walk_area(b, area, [&](std::size_t x, std::size_t y, std::size_t, float& v) {
    const std::size_t index = along == Along::Rows ? (y - area.top) / row_step : (x - area.left) / col_step;
    if (index >= values.size()) return;
    if (change == Change::Add) {
      v += values[index] * b.full_scale;
    } else {
      v *= values[index];
    }
  });
}

void apply_one(const Buffer& b, const Opcode& opcode) {
  if (const auto* op = std::get_if<FixVignetteRadial>(&opcode)) return vignette(b, *op);
  if (const auto* op = std::get_if<FixBadPixelsConstant>(&opcode)) return bad_constant(b, *op);
  if (const auto* op = std::get_if<FixBadPixelsList>(&opcode)) return bad_list(b, *op);
  if (const auto* op = std::get_if<MapTable>(&opcode)) return map_table(b, *op);
  if (const auto* op = std::get_if<MapPolynomial>(&opcode)) return map_polynomial(b, *op);
  if (const auto* op = std::get_if<GainMap>(&opcode)) return gain_map(b, *op);
  if (const auto* op = std::get_if<DeltaPerRow>(&opcode)) return per_line(b, op->area, op->values, Along::Rows, Change::Add);
  if (const auto* op = std::get_if<DeltaPerColumn>(&opcode))
    return per_line(b, op->area, op->values, Along::Columns, Change::Add);
  if (const auto* op = std::get_if<ScalePerRow>(&opcode))
    return per_line(b, op->area, op->values, Along::Rows, Change::Multiply);
  if (const auto* op = std::get_if<ScalePerColumn>(&opcode))
    return per_line(b, op->area, op->values, Along::Columns, Change::Multiply);
  // Warps, TrimBounds and Other do nothing on sample buffers.
}

// The shared frame of the two warps: centre and normalising radius in
// pixel-centre coordinates.
struct WarpFrame {
  double cx;
  double cy;
  double rmax;
};

WarpFrame warp_frame(const Image<Rgb>& image, double center_x, double center_y) {
  const double w1 = static_cast<double>(image.width) - 1.0;
  const double h1 = static_cast<double>(image.height) - 1.0;
  const double cx = center_x * w1;
  const double cy = center_y * h1;
  return {cx, cy, max_radius(cx, cy, w1, h1)};
}

// Builds the warped image: `source(c, dx, dy)` gives the normalised source
// position of channel c for the normalised output offset (dx, dy).
template <class Source>
Image<Rgb> warp(const Image<Rgb>& image, const WarpFrame& frame, bool same_for_all, Source&& source) {
  Image<Rgb> out{raster::PixelList<Rgb>::uninitialized(image.pixel_count()), image.width, image.height};
  raster::par_rows(out.pixels, out.width, [&](std::size_t y, std::span<Rgb> row) {
    const double dy = (static_cast<double>(y) - frame.cy) / frame.rmax;
    for (std::size_t x = 0; x < row.size(); ++x) {
      const double dx = (static_cast<double>(x) - frame.cx) / frame.rmax;
      auto sample = [&](std::size_t c) {
        const auto [sx, sy] = source(c, dx, dy);
        return raster::sample_bilinear(image, static_cast<float>(sx * frame.rmax + frame.cx) + 0.5f,
                                       static_cast<float>(sy * frame.rmax + frame.cy) + 0.5f);
      };
      if (same_for_all) {
        row[x] = sample(0);
      } else {
        row[x] = Rgb{sample(0)[0], sample(1)[1], sample(2)[2]};
      }
    }
  });
  return out;
}

// A warp with one coefficient set per channel (the last set serves the
// channels beyond): `source(set, dx, dy)` maps a normalised output offset to
// the normalised source position. Without sets the image is copied.
template <class Op, class Source>
Image<Rgb> warp_planes(const Image<Rgb>& image, const Op& op, Source&& source) {
  if (op.planes.empty() || image.width == 0 || image.height == 0) return image;
  const WarpFrame frame = warp_frame(image, op.center_x, op.center_y);
  const std::size_t last = op.planes.size() - 1;
  return warp(image, frame, op.planes.size() == 1,
              [&](std::size_t c, double dx, double dy) { return source(op.planes[std::min(c, last)], dx, dy); });
}

// The tangential terms shared by both rectilinear warps.
std::pair<double, double> tangential(double f, double dx, double dy, double r2, double kt0, double kt1) {
  return {f * dx + 2.0 * kt0 * dx * dy + kt1 * (r2 + 2.0 * dx * dx),
          f * dy + 2.0 * kt1 * dx * dy + kt0 * (r2 + 2.0 * dy * dy)};
}

}  // namespace

double max_radius(double cx, double cy, double width, double height) {
  const double d0 = std::max(std::hypot(cx, cy), 0.0);
  const double d = std::max({d0, std::hypot(width - cx, cy), std::hypot(cx, height - cy),
                             std::hypot(width - cx, height - cy)});
  return std::max(d, 1e-9);
}

std::vector<const Opcode*> applied_ops(std::span<const Opcode> list) {
  std::vector<const Opcode*> taken;
  bool hide_next_warp = false;
  for (const Opcode& opcode : list) {
    if (const auto* wr2 = std::get_if<WarpRectilinear2>(&opcode)) {
      taken.push_back(&opcode);
      hide_next_warp = wr2->optional;
    } else if (hide_next_warp &&
               (std::holds_alternative<WarpRectilinear>(opcode) || std::holds_alternative<WarpFisheye>(opcode))) {
      hide_next_warp = false;
    } else {
      taken.push_back(&opcode);
      hide_next_warp = false;
    }
  }
  return taken;
}

void apply_list(std::span<const Opcode> list, std::span<float> samples, std::size_t width, std::size_t height,
                float full_scale, std::size_t spp, const Cfa* cfa) {
  if (list.empty() || spp == 0) return;
  const auto pixels = base::checked_mul(width, height);
  const auto count = pixels ? base::checked_mul(*pixels, spp) : std::nullopt;
  base::require(count && *count <= samples.size(), "apply_list: buffer smaller than its size");
  const Buffer buffer{samples, width, height, spp, full_scale, cfa};
  for (const Opcode& opcode : list) apply_one(buffer, opcode);
}

void apply_list3(std::span<const Opcode> list, Image<Rgb>& image) {
  for (const Opcode* opcode : applied_ops(list)) {
    if (const auto* op = std::get_if<WarpRectilinear>(opcode)) {
      image = warp_rectilinear(image, *op);
    } else if (const auto* op2 = std::get_if<WarpRectilinear2>(opcode)) {
      image = warp_rectilinear2(image, *op2);
    } else if (std::holds_alternative<WarpFisheye>(*opcode) || std::holds_alternative<TrimBounds>(*opcode) ||
               std::holds_alternative<Other>(*opcode)) {
      continue;
    } else {
      const std::size_t n = image.pixel_count();
      std::vector<float> flat(n * 3);
      if (n != 0) std::memcpy(flat.data(), image.pixels.data(), n * sizeof(Rgb));
      apply_list(std::span<const Opcode>(opcode, 1), flat, image.width, image.height, 1.0f, 3, nullptr);
      if (n != 0) std::memcpy(static_cast<void*>(image.pixels.data()), flat.data(), n * sizeof(Rgb));
    }
  }
}

void fix_pixels(std::span<float> samples, std::size_t width, std::size_t height, std::size_t spp, const Cfa* cfa,
                std::span<const std::pair<std::size_t, std::size_t>> positions) {
  if (positions.empty()) return;
  // A sorted list rather than a node-based set: a few million positions stay
  // at 8 bytes each.
  std::vector<std::uint64_t> bad;
  bad.reserve(positions.size());
  for (const auto& [x, y] : positions) bad.push_back(static_cast<std::uint64_t>(y) * width + x);
  std::sort(bad.begin(), bad.end());
  auto is_bad = [&](std::uint64_t key) { return std::binary_search(bad.begin(), bad.end(), key); };
  const std::size_t step = cfa ? std::max(cfa->width, cfa->height) : 1;
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(step);
  const std::ptrdiff_t offsets[8][2] = {{-s, 0}, {s, 0}, {0, -s}, {0, s}, {-s, -s}, {s, s}, {-s, s}, {s, -s}};
  const auto w = static_cast<std::ptrdiff_t>(width);
  const auto h = static_cast<std::ptrdiff_t>(height);
  for (const auto& [x, y] : positions) {
    if (x >= width || y >= height) continue;
    for (std::size_t p = 0; p < spp; ++p) {
      float sum = 0.0f;
      int count = 0;
      for (const auto& [ox, oy] : offsets) {
        const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(x) + ox;
        const std::ptrdiff_t ny = static_cast<std::ptrdiff_t>(y) + oy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        if (is_bad(static_cast<std::uint64_t>(ny) * width + static_cast<std::uint64_t>(nx))) continue;
        sum += samples[(static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx)) * spp + p];
        ++count;
      }
      if (count > 0) samples[(y * width + x) * spp + p] = sum / static_cast<float>(count);
    }
  }
}

Image<Rgb> warp_rectilinear(const Image<Rgb>& image, const WarpRectilinear& op) {
  return warp_planes(image, op, [](const std::array<double, 6>& k, double dx, double dy) {
    const double r2 = dx * dx + dy * dy;
    const double r4 = r2 * r2;
    const double f = k[0] + k[1] * r2 + k[2] * r4 + k[3] * (r4 * r2);
    return tangential(f, dx, dy, r2, k[4], k[5]);
  });
}

Image<Rgb> warp_rectilinear2(const Image<Rgb>& image, const WarpRectilinear2& op) {
  return warp_planes(image, op, [&](const std::array<double, 19>& k, double dx, double dy) {
    const double r2 = dx * dx + dy * dy;
    const auto [finite, f] = wr2_factor(k, op.reciprocal_radial, std::sqrt(r2));
    if (!finite) return std::pair<double, double>{dx, dy};
    return tangential(f, dx, dy, r2, k[15], k[16]);
  });
}

std::pair<bool, double> wr2_factor(const std::array<double, 19>& set, bool reciprocal_radial, double r) {
  const double lo = std::min(set[17], set[18]);
  const double hi = std::max(set[17], set[18]);
  r = std::clamp(r, lo, hi);
  double f = set[14];
  for (int i = 13; i >= 0; --i) f = f * r + set[static_cast<std::size_t>(i)];
  if (reciprocal_radial) f = 1.0 / f;
  return {std::isfinite(f), f};
}

}  // namespace osprane::raw::opcodes
