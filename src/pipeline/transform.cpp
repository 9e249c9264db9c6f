#include "pipeline/transform.h"

#include <algorithm>
#include <cmath>

#include "develop/settings.h"

namespace osprane::pipeline::transform {

using geom::Homography;

namespace {

Homography diag(double a, double b) { return Homography{{a, 0.0, 0.0, 0.0, b, 0.0, 0.0, 0.0, 1.0}}; }

Homography translation(double dx, double dy) { return Homography{{1.0, 0.0, dx, 0.0, 1.0, dy, 0.0, 0.0, 1.0}}; }

// A camera of focal length 1.5 half-long-sides turned about its vertical
// axis by a_h and its horizontal axis by a_v: K · R_y(a_h) · R_x(a_v) · K⁻¹.
Homography keystone(double a_v, double a_h) {
  const double ch = std::cos(a_h), sh = std::sin(a_h), cv = std::cos(a_v), sv = std::sin(a_v);
  return Homography{{ch, sh * sv, 1.5 * sh * cv, 0.0, cv, -1.5 * sv, -sh / 1.5, ch * sv / 1.5, ch * cv}};
}

}  // namespace

Homography centred_area_kept(const Homography& h) {
  const geom::Point c = Homography::apply(h, {0.0, 0.0});
  const Homography moved = Homography::mul(translation(-c.x, -c.y), h);
  const geom::Point d = Homography::apply(moved, {0.0001, 0.0});
  const geom::Point e = Homography::apply(moved, {0.0, 0.0001});
  const double jacobian = std::fabs((e.y * d.x - e.x * d.y) / 1e-8);
  const double g = jacobian > 1e-12 ? 1.0 / std::sqrt(jacobian) : 1.0;
  return Homography::mul(diag(g, g), moved);
}

Homography manual(const develop::settings::DevelopSettings& settings) {
  const auto& g = settings.geometry;
  Homography h = Homography::identity();
  if (g.vertical != 0.0 || g.horizontal != 0.0) h = centred_area_kept(keystone(-g.vertical / 200.0, g.horizontal / 200.0));
  if (g.rotate != 0.0) {
    const double r = g.rotate * M_PI / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    h = Homography::mul(Homography{{c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0}}, h);
  }
  if (g.aspect != 0.0) {
    const double e = std::exp2(g.aspect / 200.0);
    h = Homography::mul(diag(1.0 / e, e), h);
  }
  const double f = std::clamp(g.scale / 100.0, 0.1, 10.0);
  if (f != 1.0) h = Homography::mul(diag(f, f), h);
  if (g.offset_x != 0.0 || g.offset_y != 0.0) h = Homography::mul(translation(g.offset_x / 200.0, -g.offset_y / 200.0), h);
  return h;
}

Homography rotation_homography(const Homography& h, double s) {
  Homography out = h;
  out.m[2] *= s;
  out.m[5] *= s;
  out.m[6] /= s;
  out.m[7] /= s;
  return out;
}

}  // namespace osprane::pipeline::transform
