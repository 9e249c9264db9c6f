#include "pipeline/spots.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/numbers.h"
#include "develop/local/brush_stroke.h"
#include "develop/settings.h"
#include "inpaint/membrane.h"
#include "inpaint/patchmatch.h"
#include "pipeline/geometry.h"
#include "pipeline/masks.h"
#include "raster/blur.h"
#include "raster/sample.h"

namespace osprane::pipeline::spots {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::Spot;
using develop::settings::SpotMode;
using geom::Affine;
using geom::Point;
using raster::Image;
using raster::Rgb;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kCandidateDistances[] = {2.4, 3.2, 4.2};
constexpr std::size_t kCandidateDirections = 16;
// Ring radii of the source search, in spot radii.
constexpr double kRingInner = 1.05, kRingOuter = 1.6;
constexpr double kInteriorInner = 0.2, kInteriorOuter = 0.9;
// Source offset when the search finds nothing, in spot radii along x.
constexpr double kFallbackOffset = 2.5;
// Weights below this count as the spot's known surroundings when healing.
constexpr float kKnownWeight = 0.02f;
// How far around its points a spot reads, in radii.
constexpr double kReadDestination = 2.0, kReadSearch = 4.2;
// Dabs of an edge-aware stroke read this many dab radii around them.
constexpr double kDabReach = 2.5;
constexpr inpaint::patchmatch::CompleteParams kFillParams{3, 8, 2, 2, 96, 1};

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }

// An offset vector through the linear part of a map.
Point map_offset(const Affine& m, Point v) { return sub(Affine::apply(m, v), Affine::apply(m, {0.0, 0.0})); }

float root(float v) { return std::sqrt(v > 0.0f ? v : 0.0f); }

std::size_t rounded_side(double v) {
  const double r = base::round_half_away(v);
  return r >= 1.0 ? static_cast<std::size_t>(r) : 1;
}

// The spot's points mapped into the image, bucketed by cells of the radius
// so that the nearest point within one radius is found among nine cells.
class Trace {
 public:
  Trace(std::vector<Point> points, double r) : points_(std::move(points)), cell_(r) {
    for (std::size_t i = 0; i < points_.size(); ++i) cells_[key(cell_of(points_[i].x), cell_of(points_[i].y))].push_back(i);
  }
  // The distance to the nearest point when it is below the radius, else
  // the radius itself (every weight is zero there).
  double nearest(Point p) const {
    double best = cell_;
    const std::int64_t cx = cell_of(p.x), cy = cell_of(p.y);
    for (std::int64_t j = cy - 1; j <= cy + 1; ++j)
      for (std::int64_t i = cx - 1; i <= cx + 1; ++i) {
        const auto found = cells_.find(key(i, j));
        if (found == cells_.end()) continue;
        for (std::size_t k : found->second) best = std::min(best, Point::dist(p, points_[k]));
      }
    return best;
  }

 private:
  // Cells far outside any image share the outermost index; saturating keeps
  // the neighbour arithmetic in range for any coordinate.
  std::int64_t cell_of(double v) const { return base::saturating_cast<std::int32_t>(std::floor(v / cell_)); }
  static std::uint64_t key(std::int64_t i, std::int64_t j) {
    return (static_cast<std::uint64_t>(i) << 32) ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(j));
  }
  std::vector<Point> points_;
  double cell_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells_;
};

struct Box {
  std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::size_t width() const { return x1 - x0; }
  std::size_t height() const { return y1 - y0; }
};

std::size_t clamp_index(double v, std::size_t n) {
  if (!(v > 0.0)) return 0;
  return v >= static_cast<double>(n) ? n : static_cast<std::size_t>(v);
}

// Healing: the source plus the difference between the destination's and
// the source's known surroundings, carried smoothly into the spot.
std::vector<Rgb> healed(const std::vector<Rgb>& dst, const std::vector<Rgb>& src, const std::vector<float>& weight,
                        const Box& box, double r) {
  const std::size_t n = dst.size();
  Image<Rgb> diff{raster::PixelList<Rgb>(n), box.width(), box.height()};
  Image<float> known{raster::PixelList<float>(n), box.width(), box.height()};
  for (std::size_t i = 0; i < n; ++i) {
    const float k = weight[i] < kKnownWeight ? 1.0f : 0.0f;
    known.pixels[i] = k;
    for (int c = 0; c < 3; ++c) diff.pixels[i][c] = k * (dst[i][c] - src[i][c]);
  }
  const auto sigma = static_cast<float>(std::max(0.6 * r, 1.0));
  const Image<Rgb> bd = raster::gaussian(diff, sigma);
  const Image<float> bk = raster::gaussian(known, sigma);
  std::vector<Rgb> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float d = std::max(bk.pixels[i], 0.0001f);
    for (int c = 0; c < 3; ++c) out[i][c] = src[i][c] + bd.pixels[i][c] / d;
  }
  return out;
}

std::vector<Rgb> filled(const std::vector<Rgb>& dst, const std::vector<float>& weight, const Box& box) {
  std::vector<std::uint8_t> hole(weight.size());
  for (std::size_t i = 0; i < weight.size(); ++i) hole[i] = weight[i] > 0.0f ? 1 : 0;
  const std::span<const float> pixels(&dst[0][0], dst.size() * 3);
  auto result = inpaint::patchmatch::complete(box.width(), box.height(), 3, pixels, hole, kFillParams);
  if (!result) result = inpaint::membrane::membrane_fill(box.width(), box.height(), 3, pixels, hole);
  std::vector<Rgb> out = dst;
  const std::size_t count = std::min(out.size(), result->size() / 3);
  for (std::size_t i = 0; i < count; ++i) out[i] = {(*result)[3 * i], (*result)[3 * i + 1], (*result)[3 * i + 2]};
  return out;
}

void apply_spot(Image<Rgb>& image, const Spot& spot, const Affine& to_image, double scale) {
  if (spot.points.empty()) return;
  const std::size_t w = image.width, h = image.height;
  const double r = radius_px(spot.size, scale);
  std::vector<Point> points;
  for (const Point& p : spot.points) points.push_back(Affine::apply(to_image, p));
  const bool fill = spot.mode == SpotMode::Fill;

  Point offset{0.0, 0.0};
  if (!fill) {
    if (spot.source_offset) {
      offset = map_offset(to_image, *spot.source_offset);
    } else {
      const auto ranked = ranked_sources(image, points.front(), r);
      offset = ranked.empty() ? Point{kFallbackOffset * r, 0.0} : ranked.front();
    }
  }

  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x, max_x = -min_x, max_y = -min_x;
  for (const Point& p : points) {
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  const double reach = r + (fill ? 2.0 * r : r);
  const Box box{clamp_index(std::floor(min_x - reach), w), clamp_index(std::floor(min_y - reach), h),
                clamp_index(std::ceil(max_x + reach), w), clamp_index(std::ceil(max_y + reach), h)};
  if (box.x1 <= box.x0 || box.y1 <= box.y0) return;

  const double f = std::fmax(spot.feather / 100.0, 0.0);
  const auto opacity = static_cast<float>(std::fmin(std::fmax(spot.opacity / 100.0, 0.0), 1.0));
  const double core = r * (1.0 - 0.8 * std::min(f, 1.0));
  const Trace trace(points, r);
  const std::size_t bw = box.width(), n = bw * box.height();
  std::vector<float> weight(n);
  std::vector<Rgb> dst(n), src(n);
  for (std::size_t j = 0; j < box.height(); ++j) {
    for (std::size_t i = 0; i < bw; ++i) {
      const std::size_t x = box.x0 + i, y = box.y0 + j, k = j * bw + i;
      const Point centre{static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5};
      const double d = trace.nearest(centre);
      if (core >= r) {
        weight[k] = d < r ? opacity : 0.0f;
      } else {
        const auto t = static_cast<float>(std::clamp((d - core) / (r - core), 0.0, 1.0));
        weight[k] = opacity * (1.0f - t * t * (3.0f - 2.0f * t));
      }
      dst[k] = image.at(x, y);
      src[k] = fill ? dst[k]
                    : raster::sample_bilinear(image, static_cast<float>(centre.x + offset.x),
                                              static_cast<float>(centre.y + offset.y));
    }
  }
  std::vector<Rgb> result;
  switch (spot.mode) {
    case SpotMode::Clone: result = src; break;
    case SpotMode::Remove:
    case SpotMode::Heal: result = healed(dst, src, weight, box, r); break;
    case SpotMode::Fill: result = filled(dst, weight, box); break;
  }
  for (std::size_t j = 0; j < box.height(); ++j) {
    for (std::size_t i = 0; i < bw; ++i) {
      const std::size_t k = j * bw + i;
      if (!(weight[k] > 0.0f)) continue;
      Rgb& px = image.at(box.x0 + i, box.y0 + j);
      for (int c = 0; c < 3; ++c) {
        const float v = dst[k][c] + weight[k] * (result[k][c] - dst[k][c]);
        px[c] = v > 0.0f ? v : 0.0f;
      }
    }
  }
}

struct Rect {
  double x0, y0, x1, y1;
  bool finite() const { return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1); }
  bool overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  void include(const Rect& o) {
    x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0), x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
  }
  Rect grown(double by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace

double radius_px(double size, double scale) {
  const double s = std::isnan(size) ? 0.0 : std::min(size, 2.0);
  return std::max(s * scale, 1.0);
}

std::optional<std::vector<Rgb>> ring_stats(const Image<Rgb>& image, Point centre, double inner, double outer) {
  const double radii[3] = {inner, (inner + outer) / 2.0, outer};
  const auto w = static_cast<double>(image.width), h = static_cast<double>(image.height);
  std::vector<Rgb> out;
  out.reserve(kRingDirections * 3);
  for (std::size_t i = 0; i < kRingDirections; ++i) {
    const double a = static_cast<double>(i) / static_cast<double>(kRingDirections) * kTwoPi;
    const double ux = std::cos(a), uy = std::sin(a);
    for (const double rad : radii) {
      const double x = centre.x + rad * ux, y = centre.y + rad * uy;
      if (!(x >= 0.0 && x < w && y >= 0.0 && y < h)) return std::nullopt;
      out.push_back(raster::sample_bilinear(image, static_cast<float>(x), static_cast<float>(y)));
    }
  }
  return out;
}

std::vector<Point> ranked_sources(const Image<Rgb>& image, Point centre, double r) {
  struct Candidate {
    float score;
    Point offset;
  };
  std::vector<Candidate> candidates;
  const auto target = ring_stats(image, centre, kRingInner * r, kRingOuter * r);
  if (target) {
    float mean_green = 0.0f;
    for (const Rgb& t : *target) mean_green += root(t[1]);
    mean_green /= static_cast<float>(target->size());
    for (const double k : kCandidateDistances) {
      for (std::size_t j = 0; j < kCandidateDirections; ++j) {
        const double a = static_cast<double>(j) * 0.0625 * kTwoPi;
        const Point o{k * r * std::cos(a), k * r * std::sin(a)};
        const Point c = add(centre, o);
        const auto ring = ring_stats(image, c, kRingInner * r, kRingOuter * r);
        if (!ring) continue;
        float score = 0.0f;
        const std::size_t pairs = std::min(target->size(), ring->size());
        for (std::size_t i = 0; i < pairs; ++i)
          for (int ch = 0; ch < 3; ++ch) {
            const float d = root((*target)[i][ch]) - root((*ring)[i][ch]);
            score += d * d;
          }
        if (const auto inside = ring_stats(image, c, kInteriorInner * r, kInteriorOuter * r)) {
          float spread = 0.0f;
          for (const Rgb& s : *inside) {
            const float d = root(s[1]) - mean_green;
            spread += d * d;
          }
          score += static_cast<float>(target->size()) * 0.5f * spread / static_cast<float>(inside->size());
        }
        if (score < std::numeric_limits<float>::max()) candidates.push_back({score, o});
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return base::total_order_less(a.score, b.score); });
  std::vector<Point> out;
  for (const Candidate& c : candidates) out.push_back(c.offset);
  return out;
}

std::optional<Point> pick_source(const Image<Rgb>& source, const develop::settings::EmbeddedLens* lens,
                                 const DevelopSettings& settings, const Spot& spot, std::optional<Point> previous) {
  if (spot.points.empty()) return std::nullopt;
  const geometry::Frame frame = geometry::frame_for(source, lens, settings, true);
  const double W = std::max((frame.crop.rect.x1 - frame.crop.rect.x0) * frame.ow, 1.0);
  const double H = std::max((frame.crop.rect.y1 - frame.crop.rect.y0) * frame.oh, 1.0);
  const double m = W / H;
  const auto side = static_cast<double>(kSearchSide);
  std::size_t ww = kSearchSide, wh = kSearchSide;
  if (!((side - 0.5) / m <= side + 0.5 && (side + 0.5) / m >= side - 0.5)) {
    if (m < 1.0) ww = rounded_side(side * m);
    else wh = rounded_side(side / m);
  }
  const Image<Rgb> work = frame.sample(source, ww, wh);
  const Affine to_work = frame.norm_to_out(ww, wh);
  const Affine from_work = frame.out_to_norm(ww, wh);
  const Point c = Affine::apply(to_work, spot.points.front());
  const double r = radius_px(spot.size, std::max(frame.ow, frame.oh) * (static_cast<double>(ww) / W));
  std::optional<Point> prev;
  if (previous) prev = map_offset(to_work, *previous);
  for (const Point& o : ranked_sources(work, c, r)) {
    if (prev && !(Point::dist(o, *prev) > r)) continue;
    return sub(Affine::apply(from_work, add(c, o)), Affine::apply(from_work, c));
  }
  return std::nullopt;
}

void apply(Image<Rgb>& image, std::span<const Spot> spots, const geometry::Frame& frame, double scale) {
  if (image.width == 0 || image.height == 0) return;
  const Affine to_image = frame.norm_to_out(image.width, image.height);
  for (const Spot& spot : spots) apply_spot(image, spot, to_image, scale);
}

std::optional<PixelWindow> window_for_reads_checked(const DevelopSettings& settings, const geometry::Frame& frame,
                                                    std::size_t width, std::size_t height, const PixelWindow& window,
                                                    double scale) {
  const auto strokes = develop::settings::BrushStroke::collect(settings.masks);
  if (settings.spots.empty() && strokes.empty()) return window;
  const auto fw = static_cast<double>(width), fh = static_cast<double>(height);
  const Rect asked{static_cast<double>(window.x), static_cast<double>(window.y),
                   static_cast<double>(window.x) + static_cast<double>(window.width),
                   static_cast<double>(window.y) + static_cast<double>(window.height)};
  Rect area = asked;
  const auto clamp_to_output = [&](Rect& a) {
    a = {std::clamp(a.x0, 0.0, fw), std::clamp(a.y0, 0.0, fh), std::clamp(a.x1, 0.0, fw), std::clamp(a.y1, 0.0, fh)};
    return a.x1 - a.x0 <= kMaxReadExtent && a.y1 - a.y0 <= kMaxReadExtent;
  };

  for (const auto* stroke : strokes) {
    const masks::BrushDabs dabs = masks::brush_dabs(*stroke, frame, width, height);
    if (dabs.centres.empty() || dabs.centres.size() > masks::kMaxStrokeDabs) continue;
    for (std::size_t j = 0; j < dabs.centres.size(); ++j) {
      const masks::Dab d = dabs.dab(j);
      const double reach = kDabReach * d.radius;
      const Rect square{d.centre.x - reach, d.centre.y - reach, d.centre.x + reach, d.centre.y + reach};
      if (square.finite() && square.overlaps(asked)) area.include(square);
    }
  }
  if (!clamp_to_output(area)) return std::nullopt;

  struct Reads {
    Rect destination, source;
  };
  std::vector<Reads> reads;
  const Affine to_out = frame.norm_to_out(width, height);
  for (const Spot& spot : settings.spots) {
    if (spot.points.empty()) continue;
    const double r = radius_px(spot.size, scale);
    Rect dest{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const Point& p : spot.points) {
      const Point q = Affine::apply(to_out, p);
      dest.include({q.x, q.y, q.x, q.y});
    }
    dest = dest.grown(kReadDestination * r);
    Rect src = dest.grown(kReadSearch * r);
    if (spot.source_offset) {
      const Point o = map_offset(to_out, *spot.source_offset);
      src = {dest.x0 + o.x, dest.y0 + o.y, dest.x1 + o.x, dest.y1 + o.y};
    }
    if (!dest.finite() || !src.finite()) continue;
    reads.push_back({dest, src});
  }
  for (std::size_t pass = 0; pass <= settings.spots.size(); ++pass) {
    const Rect start = area;
    for (const Reads& r : reads) {
      if (!r.destination.overlaps(start)) continue;
      area.include(r.destination);
      area.include(r.source);
    }
    if (!clamp_to_output(area)) return std::nullopt;
    if (area == start) break;
  }
  PixelWindow out;
  const double fx0 = std::floor(area.x0), fy0 = std::floor(area.y0);
  out.x = std::min(static_cast<std::uint64_t>(fx0), static_cast<std::uint64_t>(width > 0 ? width - 1 : 0));
  out.y = std::min(static_cast<std::uint64_t>(fy0), static_cast<std::uint64_t>(height > 0 ? height - 1 : 0));
  const auto span = [](double lo, double hi) {
    const double v = std::ceil(hi) - std::floor(lo);
    return v >= 1.0 ? static_cast<std::uint64_t>(v) : std::uint64_t{1};
  };
  out.width = std::min(span(area.x0, area.x1), static_cast<std::uint64_t>(width) - out.x);
  out.height = std::min(span(area.y0, area.y1), static_cast<std::uint64_t>(height) - out.y);
  return out;
}

}  // namespace osprane::pipeline::spots
