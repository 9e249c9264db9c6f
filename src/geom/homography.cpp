#include "geom/homography.h"

namespace osprane::geom {

namespace {

bool all_finite(const std::array<double, 9>& m) {
  for (double v : m) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Pivots smaller than this mean the quadrilaterals are degenerate.
constexpr double kMinPivot = 1e-12;

}  // namespace

std::optional<Homography> Homography::from_quads(const std::array<Point, 4>& src,
                                                 const std::array<Point, 4>& dst) {
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(src[i].x) || !std::isfinite(src[i].y) || !std::isfinite(dst[i].x) ||
        !std::isfinite(dst[i].y)) {
      return std::nullopt;
    }
  }
  // Eight equations in m0..m7 with m8 = 1; column 8 is the right-hand side.
  double a[8][9];
  for (int i = 0; i < 4; ++i) {
    const double x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
    const double row_u[9] = {x, y, 1.0, 0.0, 0.0, 0.0, -u * x, -u * y, u};
    const double row_v[9] = {0.0, 0.0, 0.0, x, y, 1.0, -v * x, -v * y, v};
    for (int j = 0; j < 9; ++j) {
      a[2 * i][j] = row_u[j];
      a[2 * i + 1][j] = row_v[j];
    }
  }
  // Gauss–Jordan with partial pivoting; the last of equal magnitudes wins.
  for (int c = 0; c < 8; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 8; ++r) {
      if (std::fabs(a[r][c]) >= std::fabs(a[pivot][c])) pivot = r;
    }
    const double p = a[pivot][c];
    if (!std::isfinite(p) || std::fabs(p) < kMinPivot) return std::nullopt;
    if (pivot != c) {
      for (int j = 0; j < 9; ++j) std::swap(a[pivot][j], a[c][j]);
    }
    for (int r = 0; r < 8; ++r) {
      if (r == c) continue;
      const double factor = a[r][c] / a[c][c];
      for (int j = c; j < 9; ++j) a[r][j] -= factor * a[c][j];
    }
  }
  Homography h;
  for (int k = 0; k < 8; ++k) {
    h.m[k] = a[k][8] / a[k][k];
    if (!std::isfinite(h.m[k])) return std::nullopt;
  }
  h.m[8] = 1.0;
  return h;
}

Homography Homography::mul(const Homography& a, const Homography& b) {
  Homography r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[3 * i + j] = (a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j]) + a.m[3 * i + 2] * b.m[6 + j];
    }
  }
  return r;
}

std::optional<Homography> Homography::inverse(const Homography& h) {
  const auto& m = h.m;
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (!std::isfinite(det) || std::fabs(det) < 1e-300) return std::nullopt;
  const double r = 1.0 / det;
  Homography inv;
  inv.m = {c00 * r,
           (m[2] * m[7] - m[1] * m[8]) * r,
           (m[1] * m[5] - m[2] * m[4]) * r,
           c01 * r,
           (m[0] * m[8] - m[2] * m[6]) * r,
           (m[2] * m[3] - m[0] * m[5]) * r,
           c02 * r,
           (m[1] * m[6] - m[0] * m[7]) * r,
           (m[0] * m[4] - m[1] * m[3]) * r};
  if (!all_finite(inv.m)) return std::nullopt;
  return inv;
}

}  // namespace osprane::geom
