#include "pipeline/testing/ciede2000.h"

#include <cmath>
#include <numbers>

namespace osprane::pipeline::testing {

namespace {

double deg(double r) { return r * 180.0 / std::numbers::pi; }
double rad(double d) { return d * std::numbers::pi / 180.0; }

}  // namespace

double ciede2000(const Lab& x, const Lab& y) {
  const double L1 = x[0], a1 = x[1], b1 = x[2], L2 = y[0], a2 = y[1], b2 = y[2];
  const double C1 = std::hypot(a1, b1), C2 = std::hypot(a2, b2);
  const double Cm = (C1 + C2) / 2.0;
  const double Cm7 = std::pow(Cm, 7.0);
  const double G = 0.5 * (1.0 - std::sqrt(Cm7 / (Cm7 + std::pow(25.0, 7.0))));
  const double a1p = (1.0 + G) * a1, a2p = (1.0 + G) * a2;
  const double C1p = std::hypot(a1p, b1), C2p = std::hypot(a2p, b2);
  const auto hue = [](double b, double a) {
    if (a == 0.0 && b == 0.0) return 0.0;
    const double h = deg(std::atan2(b, a));
    return h < 0.0 ? h + 360.0 : h;
  };
  const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
  const double dLp = L2 - L1, dCp = C2p - C1p;
  double dhp = 0.0;
  if (C1p * C2p != 0.0) {
    dhp = h2p - h1p;
    if (dhp > 180.0) dhp -= 360.0;
    if (dhp < -180.0) dhp += 360.0;
  }
  const double dHp = 2.0 * std::sqrt(C1p * C2p) * std::sin(rad(dhp) / 2.0);
  const double Lpm = (L1 + L2) / 2.0, Cpm = (C1p + C2p) / 2.0;
  double hpm = h1p + h2p;
  if (C1p * C2p != 0.0) {
    if (std::fabs(h1p - h2p) <= 180.0) {
      hpm /= 2.0;
    } else {
      hpm = h1p + h2p < 360.0 ? (hpm + 360.0) / 2.0 : (hpm - 360.0) / 2.0;
    }
  }
  const double T = 1.0 - 0.17 * std::cos(rad(hpm - 30.0)) + 0.24 * std::cos(rad(2.0 * hpm)) +
                   0.32 * std::cos(rad(3.0 * hpm + 6.0)) - 0.20 * std::cos(rad(4.0 * hpm - 63.0));
  const double dtheta = 30.0 * std::exp(-std::pow((hpm - 275.0) / 25.0, 2.0));
  const double Cpm7 = std::pow(Cpm, 7.0);
  const double Rc = 2.0 * std::sqrt(Cpm7 / (Cpm7 + std::pow(25.0, 7.0)));
  const double l50 = (Lpm - 50.0) * (Lpm - 50.0);
  const double Sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
  const double Sc = 1.0 + 0.045 * Cpm, Sh = 1.0 + 0.015 * Cpm * T;
  const double Rt = -std::sin(rad(2.0 * dtheta)) * Rc;
  const double l = dLp / Sl, c = dCp / Sc, h = dHp / Sh;
  return std::sqrt(l * l + c * c + h * h + Rt * c * h);
}

Lab lab_of_srgb(const std::array<double, 3>& e) {
  std::array<double, 3> lin{};
  for (int k = 0; k < 3; ++k)
    lin[k] = e[k] <= 0.04045 ? e[k] / 12.92 : std::pow((e[k] + 0.055) / 1.055, 2.4);
  // IEC 61966-2-1 matrix, D65 white.
  const double X = 0.4124564 * lin[0] + 0.3575761 * lin[1] + 0.1804375 * lin[2];
  const double Y = 0.2126729 * lin[0] + 0.7151522 * lin[1] + 0.0721750 * lin[2];
  const double Z = 0.0193339 * lin[0] + 0.1191920 * lin[1] + 0.9503041 * lin[2];
  const auto f = [](double t) {
    constexpr double d = 6.0 / 29.0;
    return t > d * d * d ? std::cbrt(t) : t / (3.0 * d * d) + 4.0 / 29.0;
  };
  const double fx = f(X / 0.95047), fy = f(Y), fz = f(Z / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

}  // namespace osprane::pipeline::testing
