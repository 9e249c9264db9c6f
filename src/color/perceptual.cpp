#include "color/perceptual.h"

#include <cmath>

#include "color/spaces.h"

namespace osprane::color {
namespace {

// Oklab's published XYZ (D65) to LMS matrix.
constexpr Mat3 OKLAB_M1{{{{0.8189330101, 0.3618667424, -0.1288597137},
                          {0.0329845436, 0.9293118715, 0.0361456387},
                          {0.0482003018, 0.2643662691, 0.6338517070}}}};

// Oklab's published cube-rooted LMS to Lab matrix and its published inverse.
constexpr Mat3F OKLAB_M2{{{0.2104542553f, 0.7936177850f, -0.0040720468f},
                          {1.9779984951f, -2.4285922050f, 0.4505937099f},
                          {0.0259040371f, 0.7827717662f, -0.8086757660f}}};
constexpr Mat3F OKLAB_M2_INVERSE{{{1.0f, 0.3963377774f, 0.2158037573f},
                                  {1.0f, -0.1055613458f, -0.0638541728f},
                                  {1.0f, -0.0894841775f, -1.2914855480f}}};

OkMats build() {
  // Rec.2020 carries the D65 white that M1 expects: no adaptation needed.
  const Mat3 a = Mat3::mul(OKLAB_M1, REC2020.to_xyz());
  return OkMats{a.to_f32(), a.inverse_or_identity().to_f32(), OKLAB_M2, OKLAB_M2_INVERSE};
}

}  // namespace

const OkMats& mats() {
  static const OkMats shared = build();
  return shared;
}

OkMats oklab_matrices() { return mats(); }

std::array<float, 3> to_oklab(const OkMats& m, const std::array<float, 3>& rgb) {
  auto lms = apply_float(m.to_lms, rgb);
  for (float& v : lms) v = std::cbrt(v);
  return apply_float(m.to_lab, lms);
}

std::array<float, 3> from_oklab(const OkMats& m, const std::array<float, 3>& lab) {
  auto lms = apply_float(m.from_lab, lab);
  for (float& v : lms) v = v * v * v;
  return apply_float(m.from_lms, lms);
}

}  // namespace osprane::color
