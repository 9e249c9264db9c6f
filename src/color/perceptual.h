// The Oklab matrices of the working space, linear Rec.2020. Built once per
// process; the processor and the GPU back end use the same 36 floats.
//
// Oklab of a linear colour rgb is to_lab · cbrt(to_lms · rgb), the cube root
// per component; back, from_lms · (from_lab · lab)^3. The cube root and the
// cube are the caller's steps (see to_oklab / from_oklab for single colours).
#pragma once

#include <array>

namespace osprane::color {

using Mat3F = std::array<std::array<float, 3>, 3>;

struct OkMats {
  Mat3F to_lms;    // linear Rec.2020 RGB to LMS cone responses
  Mat3F from_lms;  // LMS to linear Rec.2020 RGB
  Mat3F to_lab;    // cube-rooted LMS to Oklab L, a, b
  Mat3F from_lab;  // Oklab L, a, b to cube-rooted LMS
  friend constexpr bool operator==(const OkMats&, const OkMats&) = default;
};

// The shared matrices, built on first use.
const OkMats& mats();
// A copy of the same matrices.
OkMats oklab_matrices();

// A float matrix applied to a column vector in single precision, the three
// products summed left to right.
inline std::array<float, 3> apply_float(const Mat3F& m, const std::array<float, 3>& v) {
  std::array<float, 3> out;
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
  return out;
}

// Single colours, linear Rec.2020 to Oklab and back.
std::array<float, 3> to_oklab(const OkMats& m, const std::array<float, 3>& rgb);
std::array<float, 3> from_oklab(const OkMats& m, const std::array<float, 3>& lab);

}  // namespace osprane::color
