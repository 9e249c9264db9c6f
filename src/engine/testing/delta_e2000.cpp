#include "engine/testing/delta_e2000.h"

#include <cmath>
#include <numbers>

#include "base/contract.h"

namespace osprane::engine::colour_difference {

double delta_e2000(const Lab& x, const Lab& y) {
  constexpr double pi = std::numbers::pi;
  const auto deg = [](double r) { return r * 180.0 / pi; };
  const auto rad = [](double d) { return d * pi / 180.0; };
  const double c1 = std::hypot(x[1], x[2]), c2 = std::hypot(y[1], y[2]);
  const double cbar = (c1 + c2) / 2.0;
  const double c7 = std::pow(cbar, 7.0);
  const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * x[1], a2 = (1.0 + g) * y[1];
  const double cp1 = std::hypot(a1, x[2]), cp2 = std::hypot(a2, y[2]);
  auto hue = [&](double b, double a) {
    if (b == 0.0 && a == 0.0) return 0.0;
    double h = deg(std::atan2(b, a));
    return h < 0.0 ? h + 360.0 : h;
  };
  const double h1 = hue(x[2], a1), h2 = hue(y[2], a2);
  const double dl = y[0] - x[0], dc = cp2 - cp1;
  double dh = 0.0;
  if (cp1 * cp2 != 0.0) {
    dh = h2 - h1;
    if (dh > 180.0) dh -= 360.0;
    else if (dh < -180.0) dh += 360.0;
  }
  const double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2.0));
  const double lbar = (x[0] + y[0]) / 2.0, cpbar = (cp1 + cp2) / 2.0;
  double hbar = h1 + h2;
  if (cp1 * cp2 != 0.0) {
    if (std::abs(h1 - h2) <= 180.0) hbar = (h1 + h2) / 2.0;
    else if (h1 + h2 < 360.0) hbar = (h1 + h2 + 360.0) / 2.0;
    else hbar = (h1 + h2 - 360.0) / 2.0;
  }
  const double t = 1.0 - 0.17 * std::cos(rad(hbar - 30.0)) + 0.24 * std::cos(rad(2.0 * hbar)) +
                   0.32 * std::cos(rad(3.0 * hbar + 6.0)) - 0.20 * std::cos(rad(4.0 * hbar - 63.0));
  const double dtheta = 30.0 * std::exp(-std::pow((hbar - 275.0) / 25.0, 2.0));
  const double cp7 = std::pow(cpbar, 7.0);
  const double rc = 2.0 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7.0)));
  const double sl = 1.0 + 0.015 * (lbar - 50.0) * (lbar - 50.0) / std::sqrt(20.0 + (lbar - 50.0) * (lbar - 50.0));
  const double sc = 1.0 + 0.045 * cpbar, sh = 1.0 + 0.015 * cpbar * t;
  const double rt = -std::sin(rad(2.0 * dtheta)) * rc;
  const double l = dl / sl, c = dc / sc, h = dH / sh;
  return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

Lab lab_of_srgb8(const raster::Rgba8& p) {
  double rgb[3];
  for (int k = 0; k < 3; ++k) {
    const double v = p[k] / 255.0;
    rgb[k] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  const double X = 0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2];
  const double Y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
  const double Z = 0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2];
  const auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  const double fx = f(X / 0.95047), fy = f(Y / 1.0), fz = f(Z / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double mean_delta_e2000(const raster::Image<raster::Rgba8>& a, const raster::Image<raster::Rgba8>& b) {
  if (a.width != b.width || a.height != b.height) base::contract_fail("mean_delta_e2000: size mismatch");
  double sum = 0.0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += delta_e2000(lab_of_srgb8(a.pixels[i]), lab_of_srgb8(b.pixels[i]));
  return a.pixels.empty() ? 0.0 : sum / static_cast<double>(a.pixels.size());
}

}  // namespace osprane::engine::colour_difference
