#include "color/spaces.h"

#include <cmath>

namespace osprane::color {
namespace {

constexpr double SINGULAR_BOUND = 1e-300;

// Cofactor matrix transposed: adjugate(r, c) is the cofactor of element (c, r).
Mat3 adjugate(const Mat3& a) {
  Mat3 out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int c1 = (c + 1) % 3, c2 = (c + 2) % 3, r1 = (r + 1) % 3, r2 = (r + 2) % 3;
      out.m[r][c] = a.m[c1][r1] * a.m[c2][r2] - a.m[c1][r2] * a.m[c2][r1];
    }
  }
  return out;
}

}  // namespace

Mat3 Mat3::mul(const Mat3& a, const Mat3& b) {
  Mat3 out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
    }
  }
  return out;
}

std::array<std::array<float, 3>, 3> Mat3::to_f32() const {
  std::array<std::array<float, 3>, 3> out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = static_cast<float>(m[r][c]);
  }
  return out;
}

std::array<float, 3> Mat3::apply_f32(const std::array<float, 3>& rgb) const {
  const double a = rgb[0], b = rgb[1], c = rgb[2];
  std::array<float, 3> out;
  for (int r = 0; r < 3; ++r) out[r] = static_cast<float>(m[r][0] * a + m[r][1] * b + m[r][2] * c);
  return out;
}

double Mat3::determinant() const {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

Mat3 Mat3::inverse_or_identity() const {
  const double det = determinant();
  if (std::fabs(det) < SINGULAR_BOUND) return identity();
  const double inv = 1.0 / det;
  Mat3 out = adjugate(*this);
  for (auto& row : out.m) {
    for (double& v : row) v *= inv;
  }
  return out;
}

std::array<double, 3> xy_to_xyz(Xy c) { return {c.x / c.y, 1.0, ((1.0 - c.x) - c.y) / c.y}; }

Mat3 RgbSpace::to_xyz() const {
  const auto r = xy_to_xyz(red), g = xy_to_xyz(green), b = xy_to_xyz(blue);
  Mat3 p{{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}}};
  const double xr = r[0], xg = g[0], xb = b[0], zr = r[2], zg = g[2], zb = b[2];
  const double det = xr * (zb - zg) - xg * (zb - zr) + xb * (zg - zr);
  std::array<double, 3> s{1.0, 1.0, 1.0};
  if (!(std::fabs(det) < SINGULAR_BOUND)) {
    Mat3 p_inv = adjugate(p);
    for (auto& row : p_inv.m) {
      for (double& v : row) v /= det;
    }
    const auto w = xy_to_xyz(white);
    for (int i = 0; i < 3; ++i) {
      s[i] = p_inv.m[i][0] * w[0] + p_inv.m[i][1] * w[1] + p_inv.m[i][2] * w[2];
    }
  }
  for (auto& row : p.m) {
    for (int c = 0; c < 3; ++c) row[c] *= s[c];
  }
  return p;
}

Mat3 RgbSpace::from_xyz() const { return to_xyz().inverse_or_identity(); }

std::array<double, 3> RgbSpace::luma() const { return to_xyz().m[1]; }

Mat3 RgbSpace::to_space(const RgbSpace& dst) const {
  return Mat3::mul(Mat3::mul(dst.from_xyz(), bradford(white, dst.white)), to_xyz());
}

Mat3 bradford(Xy from, Xy to) {
  if (from.x == to.x && from.y == to.y) return Mat3::identity();
  const auto w_from = xy_to_xyz(from), w_to = xy_to_xyz(to);
  std::array<double, 3> rho{}, rho_to{};
  for (int r = 0; r < 3; ++r) {
    const auto& b = BRADFORD.m[r];
    rho[r] = b[0] * w_from[0] + b[1] * w_from[1] + b[2] * w_from[2];
    rho_to[r] = b[0] * w_to[0] + b[1] * w_to[1] + b[2] * w_to[2];
  }
  const Mat3 d = Mat3::diagonal(rho_to[0] / rho[0], rho_to[1] / rho[1], rho_to[2] / rho[2]);
  return Mat3::mul(Mat3::mul(BRADFORD_INVERSE, d), BRADFORD);
}

}  // namespace osprane::color
