#include "pipeline/colorops.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "color/spaces.h"

namespace osprane::pipeline::colorops {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::Hsl;
using develop::settings::PointColor;
using develop::settings::Wheel;

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TWO_PI = 2.0f * PI;

// A hue offset reduced into [0, 2 pi): the floating remainder by 2 pi, plus
// 2 pi when negative. The remainder is exact and is x itself when |x| is
// below 2 pi, the common case, which skips the division.
float positive_turn(float x) {
  if (x >= 0.0f && x < TWO_PI) return x;
  if (x < 0.0f && x > -TWO_PI) return x + TWO_PI;
  const float r = std::fmod(x, TWO_PI);
  return r < 0.0f ? r + TWO_PI : r;
}

double clamp_d(double v, double lo, double hi) { return std::clamp(v, lo, hi); }

// Oklab with the shared matrices, one colour.
std::array<float, 3> lab_of(const color::OkMats& m, const Rgb& rgb) { return color::to_oklab(m, rgb); }

GradingWheel grading_wheel(const Wheel& wheel) {
  const double s = wheel.sat / 100.0;
  const double l = wheel.lum / 100.0;
  const double theta = oklch_hue_of_srgb_hue(wheel.hue);
  return {static_cast<float>(0.09 * s * std::cos(theta)), static_cast<float>(0.09 * s * std::sin(theta)),
          static_cast<float>(0.12 * l)};
}

Bands bands_from(const std::array<double, BAND_COUNT>& values, double scale) {
  Bands out{};
  for (std::size_t i = 0; i < BAND_COUNT; ++i) out[i] = static_cast<float>(values[i] / 100.0 * scale);
  return out;
}

float weighted_sum(const Bands& weights, const Bands& values) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < BAND_COUNT; ++i) sum += weights[i] * values[i];
  return sum;
}

}  // namespace

float wrap(float x) { return positive_turn(x + PI) - PI; }

float oklch_hue_of_srgb_hue(double srgb_hue_degrees) {
  double h = std::fmod(srgb_hue_degrees, 360.0);
  if (h < 0.0) h += 360.0;
  const double b = h / 60.0;
  const int sector = static_cast<int>(b);
  const double x = 1.0 - std::fabs(b - 2.0 * std::trunc(b / 2.0) - 1.0);
  std::array<double, 3> rgb;
  switch (sector) {
    case 0: rgb = {1.0, x, 0.0}; break;
    case 1: rgb = {x, 1.0, 0.0}; break;
    case 2: rgb = {0.0, 1.0, x}; break;
    case 3: rgb = {0.0, x, 1.0}; break;
    case 4: rgb = {x, 0.0, 1.0}; break;
    default: rgb = {1.0, 0.0, x}; break;
  }
  Rgb linear;
  for (int c = 0; c < 3; ++c) {
    const double v = rgb[c];
    linear[c] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  static const color::Mat3F srgb_to_working = color::SRGB.to_space(color::REC2020).to_f32();
  const auto lab = lab_of(color::mats(), color::apply_float(srgb_to_working, linear));
  return std::atan2(lab[2], lab[1]);
}

const Bands& band_hues() {
  static const Bands hues = [] {
    constexpr std::array<double, BAND_COUNT> srgb_hues = {0, 30, 60, 120, 180, 225, 270, 315};
    Bands out{};
    for (std::size_t i = 0; i < BAND_COUNT; ++i) out[i] = oklch_hue_of_srgb_hue(srgb_hues[i]);
    return out;
  }();
  return hues;
}

namespace {

// The hue span from each band centre to the next, computed once.
const Bands& band_spans() {
  static const Bands spans = [] {
    const Bands& centres = band_hues();
    Bands out{};
    for (std::size_t i = 0; i < BAND_COUNT; ++i) {
      out[i] = positive_turn(wrap(centres[(i + 1) % BAND_COUNT] - centres[i]));
    }
    return out;
  }();
  return spans;
}

}  // namespace

Bands band_weights(float hue) {
  const Bands& centres = band_hues();
  const Bands& spans = band_spans();
  Bands w{};
  for (std::size_t i = 0; i < BAND_COUNT; ++i) {
    const std::size_t next = (i + 1) % BAND_COUNT;
    const float span = spans[i];
    const float d = positive_turn(wrap(hue - centres[i]));
    if (d <= span) {
      const float t = d / span;
      const float s = 0.5f - 0.5f * std::cos(PI * t);
      w[i] += 1.0f - s;
      w[next] += s;
      break;
    }
  }
  return w;
}

PointColorSample PointColorSample::from(const PointColor& p) {
  const double r = std::max(clamp_d(p.range, 0, 100) / 50.0, 0.05);
  PointColorSample k;
  k.sample_l = static_cast<float>(p.lum);
  k.sample_c = static_cast<float>(std::max(p.chroma, 0.0));
  k.sample_h = static_cast<float>(p.hue * std::numbers::pi / 180.0);
  k.hue_shift = static_cast<float>(clamp_d(p.hue_shift, -100, 100) / 100.0 * 0.5);
  k.sat_shift = static_cast<float>(clamp_d(p.sat_shift, -100, 100) / 100.0);
  k.lum_shift = static_cast<float>(clamp_d(p.lum_shift, -100, 100) / 100.0 * 0.2);
  k.variance_k = static_cast<float>(clamp_d(p.variance, -100, 100) / 100.0 * 0.8);
  k.hue_width = static_cast<float>(r * (0.1 + 0.6 * clamp_d(p.hue_range, 0, 100) / 100.0));
  k.chroma_width = static_cast<float>(r * (0.02 + 0.12 * clamp_d(p.sat_range, 0, 100) / 100.0));
  k.lum_width = static_cast<float>(r * (0.05 + 0.4 * clamp_d(p.lum_range, 0, 100) / 100.0));
  return k;
}

float PointColorSample::weight(float l, float c, float h) const {
  float wh = 1.0f;
  // A nearly grey sample has no meaningful hue: it selects at every hue.
  if (!(sample_c < 0.02f)) {
    wh = (1.0f - smoothstep(0.5f * hue_width, hue_width, std::fabs(wrap(h - sample_h)))) *
         smoothstep(0.005f, 0.025f, c);
  }
  if (!(wh > 0.0f)) return 0.0f;
  const float wc = 1.0f - smoothstep(0.5f * chroma_width, chroma_width, std::fabs(c - sample_c));
  const float wl = 1.0f - smoothstep(0.5f * lum_width, lum_width, std::fabs(l - sample_l));
  return wh * wc * wl;
}

void PointColorSample::apply(float& l, float& c, float& h) const {
  const float w = weight(l, c, h);
  if (!(w > 0.0f)) return;
  const float dh = wrap(h - sample_h);
  const float c0 = c, l0 = l;
  h += w * (variance_k * dh + hue_shift);
  c = std::max((c0 + w * variance_k * (c0 - sample_c)) * (1.0f + w * sat_shift), 0.0f);
  l = l0 + w * (variance_k * (l0 - sample_l) + lum_shift);
}

bool is_black_and_white(const DevelopSettings& settings) {
  const std::string_view id = settings.profile.id;
  return settings.treatment == develop::settings::Treatment::Bw || id == "qv.mono" || id.starts_with("qv.bw.");
}

ColorOps ColorOps::from_settings(const DevelopSettings& s) {
  ColorOps ops;
  const auto& m = s.mixer;
  const std::array<const Hsl*, BAND_COUNT> bands = {&m.red,  &m.orange, &m.yellow, &m.green,
                                                    &m.aqua, &m.blue,   &m.purple, &m.magenta};
  std::array<double, BAND_COUNT> hue{}, sat{}, lum{};
  for (std::size_t i = 0; i < BAND_COUNT; ++i) {
    hue[i] = bands[i]->hue;
    sat[i] = bands[i]->sat;
    lum[i] = bands[i]->lum;
  }
  ops.mix_hue = bands_from(hue, 0.5);
  ops.mix_sat = bands_from(sat, 1.0);
  ops.mix_lum = bands_from(lum, 0.18);
  ops.mixer_on = !m.is_neutral();

  if (is_black_and_white(s)) {
    const auto& bw = s.bw_mix;
    ops.bw_weights = bands_from({bw.red, bw.orange, bw.yellow, bw.green, bw.aqua, bw.blue, bw.purple, bw.magenta}, 1.0);
  } else {
    const std::size_t considered = std::min(s.point_colors.size(), MAX_POINT_COLORS);
    for (std::size_t i = 0; i < considered; ++i) {
      const PointColor& p = s.point_colors[i];
      if (p.hue_shift == 0.0 && p.sat_shift == 0.0 && p.lum_shift == 0.0 && p.variance == 0.0) continue;
      ops.points.push_back(PointColorSample::from(p));
    }
  }

  if (!s.grading.is_neutral()) {
    const auto& g = s.grading;
    ops.grading = GradingOffsets{{grading_wheel(g.shadows), grading_wheel(g.midtones), grading_wheel(g.highlights), grading_wheel(g.global)},
                           static_cast<float>(g.blending / 100.0),
                           static_cast<float>(g.balance / 100.0)};
  }
  ops.vibrance = static_cast<float>(s.color.vibrance / 100.0);
  ops.saturation = static_cast<float>(s.color.saturation / 100.0);
  static const float skin = oklch_hue_of_srgb_hue(25.0);
  ops.skin_hue = skin;
  return ops;
}

Rgb ColorOps::apply(const Rgb& rgb, float local_saturation, float local_hue) const {
  const bool hue_free = !mixer_on && points.empty() && !bw_weights;
  if (neutral() && local_saturation == 0.0f && local_hue == 0.0f) return rgb;
  auto [l, a, b] = lab_of(*mats_, rgb);

  // Vibrance: low-chroma colours gain most, and positive vibrance spares
  // colours near skin hue.
  auto vibrance_factor = [&](float c, auto hue_of) {
    const float low = 1.0f - std::clamp(c / 0.22f, 0.0f, 1.0f);
    float skin = 1.0f;
    if (vibrance > 0.0f) {
      const float q = wrap(hue_of() - skin_hue) / 0.35f;
      skin = 1.0f - 0.6f * std::exp(-(q * q));
    }
    return std::max(1.0f + vibrance * low * low * skin * 1.2f, 0.0f);
  };
  const bool saturate = saturation != 0.0f || local_saturation != 0.0f;

  if (hue_free && local_hue == 0.0f) {
    // Nothing depends on the hue itself: scale a and b directly.
    const float c2 = a * a + b * b;
    const float c = std::sqrt(c2);
    float scaled = c;
    if (vibrance != 0.0f) scaled *= vibrance_factor(c, [&] { return std::atan2(b, a); });
    if (saturate) scaled *= std::max(1.0f + saturation + local_saturation, 0.0f);
    if (c2 > 0.0f) {
      const float k = scaled / c;
      a *= k;
      b *= k;
    }
    return grade({l, a, b});
  }

  float c = std::hypot(a, b);
  float h = std::atan2(b, a);
  if (mixer_on) {
    const Bands w = band_weights(h);
    const float dh = weighted_sum(w, mix_hue);
    const float ds = weighted_sum(w, mix_sat);
    const float dl = weighted_sum(w, mix_lum);
    const float k = std::min(c / 0.12f, 1.0f);
    h += dh * k;
    c *= std::max(1.0f + ds, 0.0f);
    l += std::sqrt(std::max(l, 0.05f)) * k * dl;
  }
  for (const PointColorSample& p : points) p.apply(l, c, h);
  if (vibrance != 0.0f) c *= vibrance_factor(c, [&] { return h; });
  if (saturate) c *= std::max(1.0f + saturation + local_saturation, 0.0f);
  h += local_hue;
  if (bw_weights) {
    const float m = weighted_sum(band_weights(h), *bw_weights);
    l = std::max(l + m * std::min(c / 0.2f, 1.0f) * 0.25f, 0.0f);
    c = 0.0f;
  }
  return grade({l, c * std::cos(h), c * std::sin(h)});
}

Rgb ColorOps::grade(const std::array<float, 3>& lab) const {
  auto [l, a, b] = lab;
  if (grading) {
    const float mid = 0.5f - 0.25f * grading->balance;
    const float width = 0.15f + 0.5f * grading->blending;
    const float ws = 1.0f - smoothstep(mid - width, mid + 0.25f * width, l);
    const float wh = smoothstep(mid - 0.25f * width, mid + width, l);
    const float wm = std::max(1.0f - ws - wh, 0.0f);
    const std::array<float, 4> weights = {ws, wm, wh, 1.0f};
    for (std::size_t i = 0; i < 4; ++i) {
      a += weights[i] * grading->wheels[i].da;
      b += weights[i] * grading->wheels[i].db;
      l += weights[i] * grading->wheels[i].dl;
    }
  }
  return color::from_oklab(*mats_, {l, a, b});
}

std::optional<color::Mat3F> calibration_matrix(const develop::settings::Calibration& cal) {
  const std::array<double, 3> hue = {cal.red_hue, cal.green_hue, cal.blue_hue};
  const std::array<double, 3> sat = {cal.red_sat, cal.green_sat, cal.blue_sat};
  if (hue == std::array<double, 3>{} && sat == std::array<double, 3>{}) return std::nullopt;
  const color::OkMats& m = color::mats();
  color::Mat3 p;
  for (int i = 0; i < 3; ++i) {
    Rgb unit{};
    unit[i] = 1.0f;
    const auto lab = lab_of(m, unit);
    double c = std::hypot(static_cast<double>(lab[1]), static_cast<double>(lab[2]));
    double h = std::atan2(static_cast<double>(lab[2]), static_cast<double>(lab[1]));
    h += 0.5 * clamp_d(hue[i], -100, 100) / 100.0;
    c *= 1.0 + 0.6 * clamp_d(sat[i], -100, 100) / 100.0;
    const Rgb moved = color::from_oklab(m, {lab[0], static_cast<float>(c * std::cos(h)), static_cast<float>(c * std::sin(h))});
    for (int r = 0; r < 3; ++r) p.at(r, i) = moved[r];
  }
  if (!(std::fabs(p.determinant()) >= 1e-300)) return std::nullopt;
  const color::Mat3 inv = p.inverse_or_identity();
  for (int i = 0; i < 3; ++i) {
    const double s = inv.at(i, 0) + inv.at(i, 1) + inv.at(i, 2);
    for (int r = 0; r < 3; ++r) p.at(r, i) *= s;
  }
  return p.to_f32();
}

}  // namespace osprane::pipeline::colorops
