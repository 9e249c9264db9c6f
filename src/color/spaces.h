// RGB colour spaces, their matrices to and from CIE XYZ, Bradford chromatic
// adaptation and the luminance of the linear Rec.2020 working space.
//
// Matrices are built in double precision on every call; per-pixel loops take
// the single-precision copy from Mat3::to_f32 once and apply it themselves.
#pragma once

#include <array>
#include <string_view>

namespace osprane::color {

// A 3x3 matrix of doubles, row-major: at(r, c) is the c-th value of row r.
// Applied to column vectors.
struct Mat3 {
  std::array<std::array<double, 3>, 3> m{};

  static constexpr Mat3 identity() { return Mat3{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}; }
  static constexpr Mat3 diagonal(double a, double b, double c) {
    return Mat3{{{{a, 0, 0}, {0, b, 0}, {0, 0, c}}}};
  }

  constexpr double& at(int r, int c) { return m[r][c]; }
  constexpr double at(int r, int c) const { return m[r][c]; }

  // a·b, a on the left.
  static Mat3 mul(const Mat3& a, const Mat3& b);

  // The same layout in single precision, each element rounded to nearest.
  std::array<std::array<float, 3>, 3> to_f32() const;

  // The matrix applied to one colour: the triple is widened to double, each
  // row's dot product is formed in double and rounded to float once.
  std::array<float, 3> apply_f32(const std::array<float, 3>& rgb) const;

  // The determinant, expanded along the first row.
  double determinant() const;

  // The inverse as the adjugate times 1 / det; the identity when
  // |det| < 1e-300 (a NaN determinant is not below the bound).
  Mat3 inverse_or_identity() const;

  friend constexpr bool operator==(const Mat3&, const Mat3&) = default;
};

// A CIE 1931 chromaticity.
struct Xy {
  double x = 0;
  double y = 0;
  friend constexpr bool operator==(const Xy&, const Xy&) = default;
};

// CIE XYZ of a chromaticity at Y = 1: x / y, 1, ((1 - x) - y) / y. y must be
// above 0; nothing is checked, a zero y gives non-finite values.
std::array<double, 3> xy_to_xyz(Xy c);

// An RGB colour space given by its primaries and white point.
struct RgbSpace {
  std::string_view name;
  Xy red;
  Xy green;
  Xy blue;
  Xy white;

  // Linear RGB of the space to XYZ, scaled so that RGB (1, 1, 1) is the
  // white with Y = 1. Collinear primaries give the unscaled primaries matrix.
  Mat3 to_xyz() const;
  // XYZ to linear RGB of the space; the identity when to_xyz is singular.
  Mat3 from_xyz() const;
  // The luminance weights of the space: the Y row of to_xyz.
  std::array<double, 3> luma() const;
  // Linear RGB of this space to linear RGB of dst, this space's white
  // adapted to dst's white by Bradford.
  Mat3 to_space(const RgbSpace& dst) const;

  friend constexpr bool operator==(const RgbSpace&, const RgbSpace&) = default;
};

// The D65 and D50 whites as the program writes them (short forms).
inline constexpr Xy D65_WHITE{0.3127, 0.329};
inline constexpr Xy D50_WHITE{0.3457, 0.3585};

// The only RGB spaces the program names. Rendering works in linear REC2020.
inline constexpr RgbSpace SRGB{"sRGB", {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, D65_WHITE};
inline constexpr RgbSpace DISPLAY_P3{"Display P3", {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, D65_WHITE};
inline constexpr RgbSpace ADOBE_RGB{
    "Adobe RGB (1998) compatible", {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, D65_WHITE};
inline constexpr RgbSpace PROPHOTO_RGB{"ProPhoto RGB",
                                       {0.734699, 0.265301},
                                       {0.159597, 0.840403},
                                       {0.036598, 0.000105},
                                       D50_WHITE};
inline constexpr RgbSpace REC2020{"Rec.2020", {0.708, 0.292}, {0.17, 0.797}, {0.131, 0.046}, D65_WHITE};

// The linearised Bradford cone-response matrix as ICC profiles publish it.
inline constexpr Mat3 BRADFORD{{{{0.8951, 0.2664, -0.1614},
                                 {-0.7502, 1.7135, 0.0367},
                                 {0.0389, -0.0685, 1.0296}}}};
// Its inverse, formed once as the adjugate times 1 / det in double precision
// and kept as literals so that it is not inverted per call.
inline constexpr Mat3 BRADFORD_INVERSE{{{{0.9869929054667123, -0.14705425642099013, 0.15996265166373125},
                                         {0.43230526972339456, 0.5183602715367776, 0.0492912282128556},
                                         {-0.008528664575177328, 0.04004282165408487, 0.9684866957875502}}}};

// The matrix taking XYZ seen under the white `from` to the corresponding XYZ
// under the white `to`. Exactly the identity when the two are bit-equal.
Mat3 bradford(Xy from, Xy to);

// The luminance of a linear Rec.2020 pixel in single precision, with the
// rounded BT.2020 luma weights, summed in this order.
constexpr float luminance_2020(float r, float g, float b) {
  return (0.2627f * r + 0.678f * g) + 0.0593f * b;
}
constexpr float luminance_2020(const std::array<float, 3>& rgb) {
  return luminance_2020(rgb[0], rgb[1], rgb[2]);
}

}  // namespace osprane::color
