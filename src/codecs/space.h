// The colour space of decoded samples: one tone curve per channel, a matrix
// to CIE XYZ relative to D50, the five RGB spaces known by name and where
// the description came from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "color/spaces.h"

namespace osprane::codecs {

// The curve of one channel, from an encoded value to linear light, in
// single precision. Negative inputs mirror the curve: y(-x) = -y(x).
struct Trc {
  struct Linear {
    friend bool operator==(const Linear&, const Linear&) = default;
  };
  // x / 12.92 up to 0.04045, then ((x + 0.055) / 1.055)^2.4.
  struct Srgb {
    friend bool operator==(const Srgb&, const Srgb&) = default;
  };
  struct Gamma {
    float exponent = 1.0f;
    friend bool operator==(const Gamma&, const Gamma&) = default;
  };
  // x / 4.5 below 0.081, then ((x + 0.099) / 1.099)^(1 / 0.45).
  struct Rec709 {
    friend bool operator==(const Rec709&, const Rec709&) = default;
  };
  // ICC parametric curve: g, a, b, c, d, e, f as far as present; 1, 3, 4, 5
  // or 7 parameters select function type 0 to 4, any other count is the
  // identity.
  struct Parametric {
    std::vector<float> params;
    friend bool operator==(const Parametric&, const Parametric&) = default;
  };
  // ICC sampled curve, 0..65535 spanning 0..1: none is the identity, one
  // sample is a gamma of sample / 256, more are joined linearly and the last
  // segment extends past 1.
  struct Table {
    std::vector<std::uint16_t> samples;
    friend bool operator==(const Table&, const Table&) = default;
  };

  enum class Kind : std::uint8_t { Linear, Srgb, Gamma, Rec709, Parametric, Table };

  std::variant<Linear, Srgb, Gamma, Rec709, Parametric, Table> curve;

  static Trc linear() { return {Linear{}}; }
  static Trc srgb() { return {Srgb{}}; }
  static Trc gamma(float exponent) { return {Gamma{exponent}}; }
  static Trc rec709() { return {Rec709{}}; }
  static Trc parametric(std::vector<float> params) { return {Parametric{std::move(params)}}; }
  static Trc table(std::vector<std::uint16_t> samples) { return {Table{std::move(samples)}}; }

  Kind kind() const { return static_cast<Kind>(curve.index()); }

  // The curve at one value.
  float to_linear(float x) const;
  // True for the curves that are the identity in substance: Linear, a Gamma
  // or one-parameter Parametric within 0.0001 of exponent 1, an empty Table.
  bool is_identity() const;
  // 65536 entries, entry i the curve at i / 65535 (identities filled directly).
  std::vector<float> lut16() const;
  // 256 entries, entry i the curve at i / 255.
  std::vector<float> lut8() const;

  friend bool operator==(const Trc&, const Trc&) = default;
};

// The five RGB spaces known by name, in this order.
enum class NamedSpace : std::uint8_t { Srgb, DisplayP3, AdobeRgb, ProPhoto, Rec2020 };

inline constexpr std::array<NamedSpace, 5> ALL_NAMED_SPACES = {
    NamedSpace::Srgb, NamedSpace::DisplayP3, NamedSpace::AdobeRgb, NamedSpace::ProPhoto, NamedSpace::Rec2020};

// The space's primaries and white.
const color::RgbSpace& rgb_space(NamedSpace space);
// Its encoding curve: sRGB for sRGB and Display P3, gamma 563/256 for Adobe
// RGB, gamma 1.8 for ProPhoto, Rec.709 for Rec.2020.
Trc named_curve(NamedSpace space);

// The space's linear RGB to XYZ relative to D50 (Bradford from its white).
color::Mat3 rgb_to_xyz_d50(const color::RgbSpace& space);

// The named space whose D50 matrix equals m within 0.004 in every entry,
// tried in the order of NamedSpace.
std::optional<NamedSpace> recognize_named_space(const color::Mat3& m);

// How a decoder established the space; for information only.
enum class SpaceOrigin : std::uint8_t {
  Assumed,         // the file says nothing about colour; sRGB assumed
  Declared,        // declared without an ICC profile (EXIF hint, PNG chunks, CICP ...)
  Profile,         // curves and matrix read from the embedded ICC profile
  Converted,       // converted from the embedded profile to linear Rec.2020 by the ICC engine
  ProfileIgnored,  // an embedded profile was not usable; sRGB assumed
  NaiveCmyk,       // CMYK without a profile through the fixed formula; sRGB assumed
};

struct SourceSpace {
  // Red, green, blue curves; absent when the samples are already linear.
  std::optional<std::array<Trc, 3>> trc;
  // Linear source RGB to XYZ relative to D50, row-major.
  color::Mat3 to_xyz = color::Mat3::identity();
  // When present, conversions start from the named space's exact constants
  // and to_xyz is not used, so a recognised profile snaps to its space.
  std::optional<NamedSpace> named;
  SpaceOrigin origin = SpaceOrigin::Assumed;

  // A named space with its curve on all three channels.
  static SourceSpace of(NamedSpace space, SpaceOrigin origin);
  // The space of an ITU-T H.273 primaries and transfer pair (BT.709, BT.2020
  // and P3-D65 primaries; BT.709-like, gamma 2.2, linear and sRGB transfers),
  // declared; nothing for any other code.
  static std::optional<SourceSpace> from_cicp(std::uint16_t primaries, std::uint16_t transfer);

  // Linear source RGB to linear RGB of `target`; exactly the identity for a
  // named space converted to its own constant.
  color::Mat3 to_space(const color::RgbSpace& target) const;

  friend bool operator==(const SourceSpace&, const SourceSpace&) = default;
};

}  // namespace osprane::codecs
