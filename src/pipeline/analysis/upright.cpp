#include "pipeline/analysis/upright.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/numbers.h"
#include "pipeline/transform.h"

namespace osprane::pipeline::upright {

using geom::Homography;

namespace {

constexpr double kDegree = M_PI / 180.0;
constexpr std::size_t kMaxPairSegments = 60;
constexpr double kVpAngle = 0.026179938779914945;     // 1.5 degrees
constexpr double kInlierAngle = 0.05235987755982989;  // 3 degrees
constexpr double kDefaultFocal = 1.5;
constexpr std::size_t kMaxGuides = 4;

using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 normalised(const Vec3& a) {
  const double n = std::max(norm(a), 1e-300);
  return {a[0] / n, a[1] / n, a[2] / n};
}

// The segment's line (a, b, c) with a·x + b·y + c = 0, scaled by its length.
Vec3 line_of(const Segment& s) {
  const double len = std::max(s.length(), 1e-12);
  return {(s.y0 - s.y1) / len, (s.x1 - s.x0) / len, (s.x0 * s.y1 - s.x1 * s.y0) / len};
}

// The angle between a segment and the direction towards a vanishing point.
double angle_to(const Segment& s, const Vp& v) {
  const double qx = (s.x0 + s.x1) / 2.0, qy = (s.y0 + s.y1) / 2.0;
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double ex = v[0] - qx * v[2], ey = v[1] - qy * v[2];
  const double e = std::hypot(ex, ey);
  if (e < 1e-12) return 0.0;
  return std::acos(std::min(std::fabs(dx * ex + dy * ey) / (e * std::max(std::hypot(dx, dy), 1e-12)), 1.0));
}

// Degrees from the vertical.
double tilt_degrees(const Segment& s) { return std::atan2(std::fabs(s.x1 - s.x0), std::fabs(s.y1 - s.y0)) / kDegree; }

double total_length(const std::vector<Segment>& segments) {
  double sum = 0.0;
  for (const Segment& s : segments) sum += s.length();
  return sum;
}

Homography level_rotation(double degrees) {
  const double c = std::cos(degrees * kDegree), s = std::sin(degrees * kDegree);
  return Homography{{c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0}};
}

Homography from_rotation(const Rotation& r) { return Homography{r}; }

// The rotation of least angle turning unit vector d onto the y axis.
Rotation rotation_onto_y(const Vec3& d) {
  const Vec3 y{0.0, 1.0, 0.0};
  const Vec3 axis = cross(d, y);
  const double s = norm(axis);
  if (s < 1e-12) return Homography::identity().m;
  const double c = dot(d, y);
  const Vec3 k{axis[0] / s, axis[1] / s, axis[2] / s};
  // Rodrigues: R = I + sin·K + (1 − cos)·K².
  const double K[9] = {0.0, -k[2], k[1], k[2], 0.0, -k[0], -k[1], k[0], 0.0};
  Rotation r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double k2 = 0.0;
      for (int m = 0; m < 3; ++m) k2 += K[3 * i + m] * K[3 * m + j];
      r[static_cast<std::size_t>(3 * i + j)] = (i == j ? 1.0 : 0.0) + s * K[3 * i + j] + (1.0 - c) * k2;
    }
  }
  return r;
}

double rotation_angle(const Rotation& r) { return std::acos(std::clamp((r[0] + r[4] + r[8] - 1.0) / 2.0, -1.0, 1.0)); }

// The rotation aligning the photo's axes with both vanishing points, with
// its focal length.
std::optional<std::pair<Rotation, double>> two_point_rotation(const std::optional<Vp>& vv, const std::optional<Vp>& hh) {
  if (!vv || !hh) return std::nullopt;
  const Vp& v = *vv;
  const Vp& h = *hh;
  double f = kDefaultFocal;
  if (!(std::fabs(v[2]) < 1e-9) && !(std::fabs(h[2]) < 1e-9)) {
    const double p = (v[0] / v[2]) * (h[0] / h[2]) + (v[1] / v[2]) * (h[1] / h[2]);
    if (p < 0.0) {
      const double root = std::sqrt(-p);
      if (root >= 0.5 && root <= 6.0) f = root;
    }
  }
  Vec3 a = normalised({v[0] / f, v[1] / f, v[2]});
  Vec3 b = normalised({h[0] / f, h[1] / f, h[2]});
  if (a[1] < 0.0) a = {-a[0], -a[1], -a[2]};
  if (b[0] < 0.0) b = {-b[0], -b[1], -b[2]};
  const double ab = dot(a, b);
  const Vec3 bp = normalised({b[0] - ab * a[0], b[1] - ab * a[1], b[2] - ab * a[2]});
  const Vec3 third = cross(bp, a);
  return std::pair{Rotation{bp[0], bp[1], bp[2], a[0], a[1], a[2], third[0], third[1], third[2]}, f};
}

// The rotation as a map of the photo, moved and scaled so that the centre
// and the area around it stay.
Homography finish(const Rotation& r, double f) {
  return transform::centred_area_kept(transform::rotation_homography(from_rotation(r), f));
}

std::optional<Homography> level_map(const std::vector<Segment>& vertical, const std::vector<Segment>& horizontal,
                                    double limit = INFINITY) {
  const auto c = level_angle(vertical, horizontal);
  if (!c || !(std::fabs(*c) <= limit)) return std::nullopt;
  return level_rotation(*c);
}

}  // namespace

double Segment::length() const { return std::hypot(x1 - x0, y1 - y0); }

Vp refine_vp(const std::vector<Segment>& segments) {
  double m[3][3] = {};
  for (const Segment& s : segments) {
    const Vec3 l = line_of(s);
    const double len = s.length();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] += len * l[static_cast<std::size_t>(i)] * l[static_cast<std::size_t>(j)];
  }
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int step = 0; step < 50; ++step) {
    int p = 0, q = 1;
    double largest = std::fabs(m[0][1]);
    if (std::fabs(m[0][2]) > largest) p = 0, q = 2, largest = std::fabs(m[0][2]);
    if (std::fabs(m[1][2]) > largest) p = 1, q = 2, largest = std::fabs(m[1][2]);
    if (!(largest >= 1e-15)) break;
    // One Jacobi rotation zeroing m[p][q].
    const double theta = (m[q][q] - m[p][p]) / (2.0 * m[p][q]);
    const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
    for (int k = 0; k < 3; ++k) {
      const double mkp = m[k][p], mkq = m[k][q];
      m[k][p] = c * mkp - s * mkq;
      m[k][q] = s * mkp + c * mkq;
    }
    for (int k = 0; k < 3; ++k) {
      const double mpk = m[p][k], mqk = m[q][k];
      m[p][k] = c * mpk - s * mqk;
      m[q][k] = s * mpk + c * mqk;
    }
    for (int k = 0; k < 3; ++k) {
      const double vkp = v[k][p], vkq = v[k][q];
      v[k][p] = c * vkp - s * vkq;
      v[k][q] = s * vkp + c * vkq;
    }
  }
  int smallest = 0;
  for (int i = 1; i < 3; ++i) {
    if (base::total_order_less(m[i][i], m[smallest][smallest])) smallest = i;
  }
  return normalised({v[0][smallest], v[1][smallest], v[2][smallest]});
}

std::optional<Vp> vanishing_point(const std::vector<Segment>& segments) {
  const std::size_t n = segments.size();
  if (n < 2) return std::nullopt;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<double> lengths(n);
  std::vector<Vec3> lines(n);
  for (std::size_t i = 0; i < n; ++i) {
    lengths[i] = segments[i].length();
    lines[i] = line_of(segments[i]);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return base::total_order_less(lengths[b], lengths[a]); });
  order.resize(std::min(n, kMaxPairSegments));
  std::optional<Vp> best;
  double best_score = 0.0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      Vec3 v = cross(lines[order[i]], lines[order[j]]);
      if (dot(v, v) < 1e-24) continue;
      v = normalised(v);
      double score = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        if (angle_to(segments[k], v) < kVpAngle) score += lengths[k];
      }
      if (!best || score > best_score) {
        best = v;
        best_score = score;
      }
    }
  }
  if (!best) return std::nullopt;
  std::vector<Segment> inliers;
  for (const Segment& s : segments) {
    if (angle_to(s, *best) < 2.0 * kVpAngle) inliers.push_back(s);
  }
  if (inliers.size() < 2) return std::nullopt;
  const Vp refined = refine_vp(inliers);
  std::size_t agree = 0;
  for (const Segment& s : segments) {
    if (angle_to(s, refined) < 2.0 * kVpAngle) ++agree;
  }
  if (agree < 2) return std::nullopt;
  return refined;
}

bool reliable(const std::vector<Segment>& segments, const Vp& point, bool vertical) {
  std::size_t count = 0;
  double support = 0.0;
  double lo = INFINITY, hi = -INFINITY;
  for (const Segment& s : segments) {
    if (!(angle_to(s, point) < kInlierAngle)) continue;
    ++count;
    support += s.length();
    const double mid = vertical ? (s.x0 + s.x1) / 2.0 : (s.y0 + s.y1) / 2.0;
    lo = std::min(lo, mid);
    hi = std::max(hi, mid);
  }
  if (count < 3 || support < 0.5 || hi - lo < 0.4) return false;
  if (support < 0.6 * total_length(segments)) return false;
  if (std::fabs(point[2]) > 1e-9 && std::hypot(point[0] / point[2], point[1] / point[2]) < 2.0) return false;
  return true;
}

Analysis analyze(const std::vector<Segment>& segments) {
  Analysis a;
  for (const Segment& s : segments) {
    const double t = tilt_degrees(s);
    if (t < 30.0) a.vertical.push_back(s);
    else if (t > 60.0) a.horizontal.push_back(s);
  }
  if (auto v = vanishing_point(a.vertical); v && reliable(a.vertical, *v, true)) a.vertical_vp = v;
  if (auto h = vanishing_point(a.horizontal); h && reliable(a.horizontal, *h, false)) a.horizontal_vp = h;
  return a;
}

std::optional<double> level_angle(const std::vector<Segment>& vertical, const std::vector<Segment>& horizontal) {
  const double H = total_length(horizontal), V = total_length(vertical);
  const bool use_horizontal = 0.5 * V <= H && H > 0.0;
  const std::vector<Segment>& chosen = use_horizontal ? horizontal : vertical;
  if (chosen.empty()) return std::nullopt;
  struct Entry {
    double angle, weight;
  };
  std::vector<Entry> entries;
  entries.reserve(chosen.size());
  double total = 0.0;
  for (const Segment& s : chosen) {
    double a = use_horizontal ? std::atan2(s.y1 - s.y0, s.x1 - s.x0) / kDegree : std::atan2(s.x1 - s.x0, s.y1 - s.y0) / kDegree;
    if (a > 90.0) a -= 180.0;
    else if (a < -90.0) a += 180.0;
    if (!use_horizontal) a = -a;
    entries.push_back({a, s.length()});
    total += s.length();
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return base::total_order_less(a.angle, b.angle); });
  double median = entries.back().angle;
  double running = 0.0;
  for (const Entry& e : entries) {
    running += e.weight;
    if (running >= total / 2.0) {
      median = e.angle;
      break;
    }
  }
  double near = 0.0;
  for (const Entry& e : entries) {
    if (std::fabs(e.angle - median) <= 2.0) near += e.weight;
  }
  if (near >= total / 2.0) return -median;
  return std::nullopt;
}

Rotation solve_vertical(const Vp& v) {
  Vec3 d = normalised({v[0] / 1.5, v[1] / 1.5, v[2]});
  if (d[1] < 0.0) d = {-d[0], -d[1], -d[2]};
  return rotation_onto_y(d);
}

Homography solve(Upright mode, const Analysis& analysis) {
  const auto level = [&] { return level_map(analysis.vertical, analysis.horizontal).value_or(Homography::identity()); };
  switch (mode) {
    case Upright::Off:
    case Upright::Guided:
      return Homography::identity();
    case Upright::Level:
      return level();
    case Upright::Vertical:
      if (analysis.vertical_vp) return finish(solve_vertical(*analysis.vertical_vp), kDefaultFocal);
      return level();
    case Upright::Full:
      if (const auto two = two_point_rotation(analysis.vertical_vp, analysis.horizontal_vp)) {
        return finish(two->first, two->second);
      }
      if (analysis.vertical_vp) return finish(solve_vertical(*analysis.vertical_vp), kDefaultFocal);
      return level();
    case Upright::Auto: {
      if (analysis.vertical_vp) {
        const Vp& v = *analysis.vertical_vp;
        const double sign = v[1] > 0.0 ? 1.0 : (v[1] < 0.0 ? -1.0 : 0.0);
        const double tilt = std::atan2(v[0] * sign, std::fabs(v[1])) / kDegree;
        if (!(std::fabs(tilt) <= 3.0)) {
          const auto g = level_angle({}, analysis.horizontal);
          if (!g || std::fabs(*g - tilt) > 3.0) {
            Analysis without = analysis;
            without.vertical_vp.reset();
            without.horizontal_vp.reset();
            return solve(Upright::Auto, without);
          }
        }
      }
      if (const auto two = two_point_rotation(analysis.vertical_vp, analysis.horizontal_vp);
          two && rotation_angle(two->first) < 0.3490658503988659) {
        return finish(two->first, two->second);
      }
      if (analysis.vertical_vp) {
        const Rotation r = solve_vertical(*analysis.vertical_vp);
        if (rotation_angle(r) < 0.4363323129985824) return finish(r, kDefaultFocal);
      }
      return level_map(analysis.vertical, analysis.horizontal, 5.0).value_or(Homography::identity());
    }
  }
  return Homography::identity();
}

Homography solve_guided(const std::vector<Segment>& guides) {
  std::vector<Segment> vertical, horizontal;
  std::size_t kept = 0;
  for (const Segment& g : guides) {
    if (kept == kMaxGuides) break;
    if (!(g.length() > 1e-6)) continue;
    ++kept;
    if (tilt_degrees(g) <= 45.0) vertical.push_back(g);
    else horizontal.push_back(g);
  }
  const std::size_t t = vertical.size(), n = horizontal.size();
  if (t < 2 && n <= 1) return level_map(vertical, horizontal).value_or(Homography::identity());
  if (t >= 2 && n <= 1) return finish(solve_vertical(refine_vp(vertical)), kDefaultFocal);
  if (t >= 2 && n >= 2) {
    const auto two = two_point_rotation(refine_vp(vertical), refine_vp(horizontal));
    return finish(two->first, two->second);
  }
  // Only horizontal guides: turned a quarter, they are solved as verticals
  // and the map is turned back.
  std::vector<Segment> turned;
  for (const Segment& g : horizontal) turned.push_back({g.y0, -g.x0, g.y1, -g.x1});
  const Homography h0 = transform::rotation_homography(from_rotation(solve_vertical(refine_vp(turned))), kDefaultFocal);
  const Homography c{{0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0}};
  const Homography c_inv{{0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0}};
  return transform::centred_area_kept(Homography::mul(c_inv, Homography::mul(h0, c)));
}

Homography homography(const develop::settings::DevelopSettings& settings, double width, double height) {
  const auto& g = settings.geometry;
  switch (g.upright) {
    case Upright::Off:
      return Homography::identity();
    case Upright::Guided: {
      const double s = std::max(width, height) / 2.0;
      std::vector<Segment> guides;
      guides.reserve(g.guides.size());
      for (const auto& [a, b] : g.guides) {
        guides.push_back({(a.x * width - width / 2.0) / s, (a.y * height - height / 2.0) / s,
                          (b.x * width - width / 2.0) / s, (b.y * height - height / 2.0) / s});
      }
      return solve_guided(guides);
    }
    default:
      return g.upright_transform.value_or(Homography::identity());
  }
}

}  // namespace osprane::pipeline::upright
