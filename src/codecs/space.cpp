#include "codecs/space.h"

#include <cmath>
#include <cstddef>

#include "base/numbers.h"

namespace osprane::codecs {
namespace {

constexpr float IDENTITY_EXPONENT_TOLERANCE = 0.0001f;
constexpr double RECOGNITION_TOLERANCE = 0.004;
// Adobe RGB (1998) stores its gamma as the 8.8 fixed-point 563 / 256.
constexpr float ADOBE_RGB_GAMMA = 2.19921875f;
constexpr float PROPHOTO_GAMMA = 1.8f;
// The single-precision value of 1 / 0.45.
constexpr float REC709_EXPONENT = 2.2222223f;

// A power whose non-positive base gives 0 instead of a NaN.
float guarded_pow(float base, float exponent) { return base > 0.0f ? std::pow(base, exponent) : 0.0f; }

float parametric_at(const std::vector<float>& p, float x) {
  switch (p.size()) {
    case 1:
      return x > 0.0f ? std::pow(x, p[0]) : 0.0f;
    case 3:
      if (p[1] != 0.0f && x >= -p[2] / p[1]) return guarded_pow(p[1] * x + p[2], p[0]);
      return 0.0f;
    case 4:
      if (p[1] != 0.0f && x >= -p[2] / p[1]) return guarded_pow(p[1] * x + p[2], p[0]) + p[3];
      return p[3];
    case 5:
      if (x >= p[4]) return guarded_pow(p[1] * x + p[2], p[0]);
      return p[3] * x;
    case 7:
      if (x >= p[4]) return guarded_pow(p[1] * x + p[2], p[0]) + p[5];
      return p[3] * x + p[6];
    default:
      return x;
  }
}

float table_at(const std::vector<std::uint16_t>& s, float x) {
  const std::size_t n = s.size();
  if (n == 0) return x;
  if (n == 1) return std::pow(x, static_cast<float>(s[0]) / 256.0f);
  const float p = x * static_cast<float>(n - 1);
  // NaN and negative positions read the first segment.
  const auto floor_index = base::saturating_cast<std::int64_t>(std::floor(p));
  std::size_t i = floor_index < 0 ? 0 : static_cast<std::size_t>(floor_index);
  if (i > n - 2) i = n - 2;
  const float f = p - static_cast<float>(i);
  const float lo = static_cast<float>(s[i]) / 65535.0f;
  const float hi = static_cast<float>(s[i + 1]) / 65535.0f;
  return lo + (hi - lo) * f;
}

// The curve for x >= 0.
float curve_at(const Trc& trc, float x) {
  struct Visit {
    float x;
    float operator()(const Trc::Linear&) const { return x; }
    float operator()(const Trc::Srgb&) const {
      return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    }
    float operator()(const Trc::Gamma& g) const { return std::pow(x, g.exponent); }
    float operator()(const Trc::Rec709&) const {
      return x < 0.081f ? x / 4.5f : std::pow((x + 0.099f) / 1.099f, REC709_EXPONENT);
    }
    float operator()(const Trc::Parametric& p) const { return parametric_at(p.params, x); }
    float operator()(const Trc::Table& t) const { return table_at(t.samples, x); }
  };
  return std::visit(Visit{x}, trc.curve);
}

bool near_one(float exponent) { return std::fabs(exponent - 1.0f) < IDENTITY_EXPONENT_TOLERANCE; }

}  // namespace

float Trc::to_linear(float x) const {
  if (x < 0.0f) return -curve_at(*this, -x);
  return curve_at(*this, x);
}

bool Trc::is_identity() const {
  if (std::holds_alternative<Linear>(curve)) return true;
  if (const auto* g = std::get_if<Gamma>(&curve)) return near_one(g->exponent);
  if (const auto* p = std::get_if<Parametric>(&curve)) return p->params.size() == 1 && near_one(p->params[0]);
  if (const auto* t = std::get_if<Table>(&curve)) return t->samples.empty();
  return false;
}

std::vector<float> Trc::lut16() const {
  std::vector<float> out(65536);
  const bool identity = is_identity();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float x = static_cast<float>(i) / 65535.0f;
    out[i] = identity ? x : to_linear(x);
  }
  return out;
}

std::vector<float> Trc::lut8() const {
  std::vector<float> out(256);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = to_linear(static_cast<float>(i) / 255.0f);
  return out;
}

const color::RgbSpace& rgb_space(NamedSpace space) {
  switch (space) {
    case NamedSpace::Srgb:
      return color::SRGB;
    case NamedSpace::DisplayP3:
      return color::DISPLAY_P3;
    case NamedSpace::AdobeRgb:
      return color::ADOBE_RGB;
    case NamedSpace::ProPhoto:
      return color::PROPHOTO_RGB;
    case NamedSpace::Rec2020:
      return color::REC2020;
  }
  return color::SRGB;
}

Trc named_curve(NamedSpace space) {
  switch (space) {
    case NamedSpace::Srgb:
    case NamedSpace::DisplayP3:
      return Trc::srgb();
    case NamedSpace::AdobeRgb:
      return Trc::gamma(ADOBE_RGB_GAMMA);
    case NamedSpace::ProPhoto:
      return Trc::gamma(PROPHOTO_GAMMA);
    case NamedSpace::Rec2020:
      return Trc::rec709();
  }
  return Trc::srgb();
}

color::Mat3 rgb_to_xyz_d50(const color::RgbSpace& space) {
  return color::Mat3::mul(color::bradford(space.white, color::D50_WHITE), space.to_xyz());
}

std::optional<NamedSpace> recognize_named_space(const color::Mat3& m) {
  for (NamedSpace candidate : ALL_NAMED_SPACES) {
    const color::Mat3 d50 = rgb_to_xyz_d50(rgb_space(candidate));
    bool close = true;
    for (int r = 0; r < 3 && close; ++r) {
      for (int c = 0; c < 3 && close; ++c) close = std::fabs(d50.at(r, c) - m.at(r, c)) < RECOGNITION_TOLERANCE;
    }
    if (close) return candidate;
  }
  return std::nullopt;
}

SourceSpace SourceSpace::of(NamedSpace space, SpaceOrigin origin) {
  const Trc curve = named_curve(space);
  return SourceSpace{std::array<Trc, 3>{curve, curve, curve}, rgb_to_xyz_d50(rgb_space(space)), space, origin};
}

namespace {

// The tone curve of a CICP transfer characteristic we know.
std::optional<Trc> cicp_curve(std::uint16_t transfer) {
  switch (transfer) {
    case 1:
    case 6:
    case 14:
    case 15:
      return Trc::rec709();
    case 4:
      return Trc::gamma(2.2f);
    case 8:
      return Trc::linear();
    case 13:
      return Trc::srgb();
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<SourceSpace> SourceSpace::from_cicp(std::uint16_t primaries, std::uint16_t transfer) {
  std::optional<NamedSpace> space;
  switch (primaries) {
    case 1:
      space = NamedSpace::Srgb;
      break;
    case 9:
      space = NamedSpace::Rec2020;
      break;
    case 12:
      space = NamedSpace::DisplayP3;
      break;
    default:
      return std::nullopt;
  }
  const std::optional<Trc> curve = cicp_curve(transfer);
  if (!curve) return std::nullopt;
  SourceSpace out = of(*space, SpaceOrigin::Declared);
  out.trc = std::array<Trc, 3>{*curve, *curve, *curve};
  return out;
}

color::Mat3 SourceSpace::to_space(const color::RgbSpace& target) const {
  if (named) {
    const color::RgbSpace& source = rgb_space(*named);
    if (source == target) return color::Mat3::identity();
    return source.to_space(target);
  }
  return color::Mat3::mul(color::Mat3::mul(target.from_xyz(), color::bradford(color::D50_WHITE, target.white)),
                          to_xyz);
}

}  // namespace osprane::codecs
