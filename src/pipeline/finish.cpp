#include "pipeline/finish.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/numbers.h"
#include "color/spaces.h"
#include "color/transfer.h"
#include "geom/crop_geometry.h"
#include "pipeline/geometry.h"
#include "pipeline/output.h"

namespace osprane::pipeline::finish {

using develop::settings::DevelopSettings;
using raster::Image;

namespace {

constexpr std::uint32_t GRAIN_H0 = 0x8DA6B343u;
constexpr std::uint32_t GRAIN_H1 = 0xD8163841u;
constexpr std::uint32_t GRAIN_H2 = 0xCB1AB31Fu;
constexpr std::uint32_t GRAIN_H3 = 0x5BD1E995u;

using colorops::smoothstep;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float lum(const Rgb& c) { return 0.2627f * c[0] + 0.6780f * c[1] + 0.0593f * c[2]; }
float lum709(const Rgb& e) { return 0.2126f * e[0] + 0.7152f * e[1] + 0.0722f * e[2]; }
Rgb scaled(const Rgb& c, float k) { return {c[0] * k, c[1] * k, c[2] * k}; }
// c · a / b, per channel in that order.
Rgb mul_div(const Rgb& c, float a, float b) { return {c[0] * a / b, c[1] * a / b, c[2] * a / b}; }
Rgb toward(const Rgb& c, const Rgb& target, float k) {
  return {c[0] + (target[0] - c[0]) * k, c[1] + (target[1] - c[1]) * k, c[2] + (target[2] - c[2]) * k};
}
Rgb toward(const Rgb& c, float target, float k) { return toward(c, Rgb{target, target, target}, k); }
// std::fmax and std::fmin, spelled out: without them the compiler calls the
// maths library once per use in the pixel loop. A NaN yields to the other
// operand and of two equal values the second is returned, as the library
// does.
inline float fmax_inline(float a, float b) { return (a > b || b != b) ? a : b; }
inline float fmin_inline(float a, float b) { return (a < b || b != b) ? a : b; }
float max3(const Rgb& c) { return fmax_inline(fmax_inline(c[0], c[1]), c[2]); }
float min3(const Rgb& c) { return fmin_inline(fmin_inline(c[0], c[1]), c[2]); }

using color::srgb_decode;
using color::srgb_encode;

std::uint32_t grain_hash(std::int32_t i, std::int32_t j, std::uint32_t s) {
  std::uint32_t v = (static_cast<std::uint32_t>(i) * GRAIN_H0) ^ (static_cast<std::uint32_t>(j) * GRAIN_H1) ^
                    (s * GRAIN_H2);
  v ^= v >> 13;
  v *= GRAIN_H3;
  v ^= v >> 15;
  return v;
}
float grain_value(std::int32_t i, std::int32_t j, std::uint32_t s) {
  return static_cast<float>(grain_hash(i, j, s) & 0xFFFFu) / 32768.0f - 1.0f;
}
float grain_noise(float x, float y, std::uint32_t s) {
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const auto i = base::saturating_cast<std::int32_t>(fx0);
  const auto j = base::saturating_cast<std::int32_t>(fy0);
  const float fx = x - fx0, fy = y - fy0;
  const float u = fx * fx * (3.0f - 2.0f * fx), w = fy * fy * (3.0f - 2.0f * fy);
  // Wrapping neighbours keep the lattice defined at the ends of the range.
  const auto i1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(i) + 1u);
  const auto j1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(j) + 1u);
  const float a = grain_value(i, j, s), b = grain_value(i1, j, s);
  const float c = grain_value(i, j1, s), d = grain_value(i1, j1, s);
  const float top = a + (b - a) * u, bottom = c + (d - c) * u;
  return top + (bottom - top) * w;
}

color::Lut1 monotone_table(const std::vector<geom::Point>& points) {
  std::vector<color::MonotoneCurve::Point> knots;
  knots.reserve(points.size());
  for (const auto& p : points) knots.emplace_back(p.x, p.y);
  return color::MonotoneCurve(knots).to_lut(CURVE_N);
}

bool identity(const std::vector<geom::Point>& points) {
  return develop::settings::ToneCurve::point_curve_is_identity(points);
}

inline GamutMapped map_gamut(const Rgb& rgb, const std::array<float, 3>& luma, float peak) {
  const float y = std::clamp(luma[0] * rgb[0] + luma[1] * rgb[1] + luma[2] * rgb[2], 0.0f, peak);
  float t = 1.0f;
  for (float v : rgb) {
    float candidate = std::numeric_limits<float>::quiet_NaN();
    if (v < 0.0f) {
      candidate = y / std::max(y - v, 1e-9f);
    } else if (v > peak) {
      candidate = (peak - y) / std::max(v - y, 1e-9f);
    }
    if (candidate < t) t = candidate;
  }
  if (t < 1.0f) return {toward(Rgb{y, y, y}, rgb, t), t};
  return {rgb, 1.0f};
}

// Halves up and clamped; a NaN (which fails every comparison) gives 0.
inline std::uint8_t to_u8(float v) {
  const float s = clamp01(v) * 255.0f + 0.5f;
  return s > 0.0f ? static_cast<std::uint8_t>(std::min(s, 255.0f)) : 0;
}
inline std::uint16_t to_u16(float v) {
  const float s = clamp01(v) * 65535.0f + 0.5f;
  return s > 0.0f ? static_cast<std::uint16_t>(std::min(s, 65535.0f)) : 0;
}

// The working state of one finish call.
struct Ctx {
  const FinishParams& p;
  const Prepared& prep;
  std::vector<MaskTerms> terms;
  const std::array<float, SRGB_N + 1>& srgb;
  const color::OkMats& mats;
  std::size_t width;
  bool hdr;
};

// The masks' terms at one pixel: the alpha-weighted sums and the colour wash.
struct MaskSums {
  std::array<float, MASK_SUMS> sum{};
  bool wash = false;
  float wash_a = 0.0f;
  float wash_b = 0.0f;
  float wash_amount = 0.0f;
  float operator[](std::size_t term) const { return sum[term]; }
};
// What a picture without masks reads, so that such a render clears no sums
// per pixel.
const MaskSums NO_MASK_TERMS{};

// What steps 12 and 13 hand on: the colour in the output space and whether
// a gamut warning covers it.
struct OutputColour {
  Rgb rgb;
  bool proof_warning = false;
  bool display_warning = false;
};

// 1. Exposure.
inline Rgb apply_exposure(const ExposureStep& step, const Rgb& raw) {
  return step.gain == 1.0f ? raw : scaled(raw, step.gain);
}

// 2. Mask terms.
inline MaskSums sum_mask_terms(const Ctx& ctx, std::size_t i) {
  MaskSums m;
  const std::size_t n_masks = std::min(ctx.prep.masks.size(), ctx.terms.size());
  for (std::size_t k = 0; k < n_masks; ++k) {
    const float a = ctx.prep.masks[k].alpha.pixels[i];
    if (!(a > 0.0f)) continue;
    const MaskTerms& t = ctx.terms[k];
    for (std::size_t s = 0; s < MASK_SUMS; ++s) m.sum[s] += a * t[s];
    if (t[mask_term::WashOn] > 0.0f) {
      m.wash = true;
      m.wash_a = t[mask_term::WashA];
      m.wash_b = t[mask_term::WashB];
      m.wash_amount = a * t[mask_term::WashAmount];
    }
  }
  return m;
}

// 3. Local moiré and colour noise: the chroma moves toward the smoothed
// chroma plane at the current luminance.
inline void reduce_local_moire(Rgb& c, const Rgb& raw, const MaskSums& m, const Prepared& prep, std::size_t i) {
  const float mt = std::clamp(m[mask_term::Moire] + 0.5f * std::max(m[mask_term::Noise], 0.0f), -1.0f, 1.0f);
  if (mt == 0.0f || !prep.chroma) return;
  const float yy = lum(c);
  const Rgb ch0 = mul_div(raw, 1.0f, std::max(lum(raw), 1e-6f));
  const Rgb& cb = prep.chroma->pixels[i];
  for (int k = 0; k < 3; ++k) c[k] = std::max((ch0[k] + (cb[k] - ch0[k]) * mt) * yy, 0.0f);
}

// 4. Local defringe: purple and green fringes on edges lose their colour.
inline void defringe_locally(Rgb& c, const MaskSums& m, float l_pre, const Prepared& prep, std::size_t i) {
  const float df = clamp01(m[mask_term::Defringe]);
  if (!(df > 0.0f) || !prep.texture) return;
  const float yd = std::max(lum(c), 1e-6f);
  const float purple = (std::min(c[0], c[2]) - c[1]) / yd;
  const float green = (c[1] - std::max(c[0], c[2])) / yd;
  const float k = df * smoothstep(0.04f, 0.3f, std::fabs(l_pre - prep.texture->pixels[i])) *
                  std::max(smoothstep(0.02f, 0.2f, purple), smoothstep(0.02f, 0.2f, green));
  if (k > 0.0f) c = toward(c, lum(c), k);
}

// 5. Dehaze, global plus local; gives the combined amount.
inline float dehaze(Rgb& c, const DehazeStep& step, const MaskSums& m, const Prepared& prep, std::size_t i) {
  const float dz = step.amount + m[mask_term::Dehaze];
  if (dz == 0.0f || !prep.dehaze) return dz;
  const float d = clamp01(prep.dehaze->pixels[i] / step.prepared_airlight);
  if (dz > 0.0f) {
    const float t = std::max(1.0f - 0.95f * std::min(dz, 1.0f) * d, 0.12f);
    for (float& v : c) v = std::max((v - step.airlight * (1.0f - t)) / t, 0.0f);
  } else {
    const float k = std::min(-dz, 1.0f) * 0.7f * (0.35f + 0.65f * d);
    c = toward(c, 0.9f * step.airlight, k);
  }
  return dz;
}

// 6. Local exposure, temperature and tint (temperature and tint keep the
// luminance).
inline void local_exposure_and_white_balance(Rgb& c, const MaskSums& m) {
  if (m[mask_term::Exposure] != 0.0f) c = scaled(c, std::exp2(m[mask_term::Exposure]));
  const float temp = m[mask_term::Temperature], tint = m[mask_term::Tint];
  if (temp != 0.0f || tint != 0.0f) {
    const float y0 = lum(c);
    c = {c[0] * (1.0f + 0.3f * temp), c[1] * (1.0f - 0.22f * tint), c[2] * std::max(1.0f - 0.3f * temp, 0.0f)};
    c = mul_div(c, y0, std::max(lum(c), 1e-9f));
  }
}

// 7. Tone changes in log luminance: highlights and shadows, whites and
// blacks, contrast, clarity, texture and sharpening, local noise. All add
// to one change of log luminance applied as a single gain. `l_pre` is the
// prepared log luminance, `changed` whether steps 5 and 6 moved it.
inline void tone_in_log_luminance(Rgb& c, const LogToneStep& step, float ev, const MaskSums& m,
                                  const Prepared& prep, std::size_t i, float l_pre, bool changed) {
  const float l0 = l_pre + ev;
  const float l1 = changed ? prepare::log_lum(c) : l0;
  const float base = prep.base->pixels[i] + ev + (l1 - l0);
  float delta = 0.0f;
  const float hh = step.highlights + m[mask_term::Highlights], ss = step.shadows + m[mask_term::Shadows];
  if (hh != 0.0f || ss != 0.0f) {
    const float ws = 1.0f - smoothstep(-4.8f, 0.3f, base), wh = smoothstep(-1.0f, 2.8f, base);
    delta += 1.7f * ss * ws * std::sqrt(ws) + 1.7f * hh * wh;
  }
  if (m[mask_term::Whites] != 0.0f) delta += 0.8f * m[mask_term::Whites] * smoothstep(0.5f, 3.0f, l1);
  if (m[mask_term::Blacks] != 0.0f) delta += 0.8f * m[mask_term::Blacks] * (1.0f - smoothstep(-6.0f, -1.5f, l1));
  if (m[mask_term::Contrast] != 0.0f) delta += 0.14f * m[mask_term::Contrast] * std::clamp(l1, -6.0f, 4.0f);
  const float cl = step.clarity + m[mask_term::Clarity];
  if (cl != 0.0f && prep.clarity) {
    const float det = std::clamp(l_pre - prep.clarity->pixels[i], -2.5f, 2.5f);
    const float q = base / 3.2f;
    delta += 0.85f * cl * det * (0.35f + 0.65f * std::exp(-q * q));
  }
  const float tx = step.texture + m[mask_term::Texture];
  const float sp = 0.6f * m[mask_term::Sharpness] + step.sharpen;
  if ((tx != 0.0f || sp != 0.0f) && prep.texture) {
    const float det = l_pre - prep.texture->pixels[i];
    delta += 1.1f * tx * std::clamp(det, -1.0f, 1.0f) * (1.0f - 0.6f * smoothstep(0.4f, 1.6f, std::fabs(det)));
    if (sp != 0.0f) {
      const float sm = step.sharpen_masking;
      const float mk = sm > 0.0f ? smoothstep(0.25f * sm, 0.25f * sm + 0.15f, std::fabs(det)) : 1.0f;
      delta += 1.3f * sp * std::clamp(det, -0.8f, 0.8f) * mk;
    }
  }
  const float noise = m[mask_term::Noise];
  if (noise != 0.0f && prep.texture) {
    const float det = l_pre - prep.texture->pixels[i];
    delta -= 0.9f * std::clamp(noise, -1.0f, 1.0f) * det * (1.0f - smoothstep(0.1f, 0.5f, std::fabs(det)));
  }
  if (delta != 0.0f) c = scaled(c, std::exp2(delta));
}

// 8. Calibration: the primaries matrix, then the shadow tint (which keeps
// the luminance).
inline void calibrate(Rgb& c, const CalibrationStep& step) {
  if (step.matrix) {
    c = color::apply_float(*step.matrix, c);
    for (float& v : c) v = std::max(v, 0.0f);
  }
  if (step.shadow_tint != 0.0f) {
    const float y0 = lum(c);
    const float w = 1.0f - smoothstep(-5.0f, -0.5f, std::log2(std::max(y0, 1e-7f) / tone::GREY));
    c[1] = c[1] * std::max(1.0f - SHADOW_TINT_STRENGTH * step.shadow_tint * w, 0.0f);
    c = mul_div(c, y0, std::max(lum(c), 1e-9f));
  }
}

// 9. The tone map on luminance, with highlight desaturation and a roll of
// channels above the peak toward the mapped luminance.
inline Rgb tone_map(const Rgb& c, const tone::ToneMap& tone, float peak) {
  const float Y = lum(c);
  const float o = Y > 0.0f ? tone.apply(Y) : 0.0f;
  Rgb d = Y > 1e-9f ? mul_div(c, o, Y) : Rgb{0.0f, 0.0f, 0.0f};
  if (std::isfinite(o)) {
    const float k = tone.chroma_scale(o);
    if (k != 1.0f) d = toward(Rgb{o, o, o}, d, k);
  }
  const float mx = max3(d);
  if (mx > peak) {
    const float t = clamp01((mx - peak) / std::max(mx - o, 1e-6f));
    d = toward(d, o, t);
  }
  return d;
}

// 10. Colour operators, then the colour wash of the masks in Oklab.
inline void apply_color_ops(Rgb& d, const colorops::ColorOps& ops, const MaskSums& m, const color::OkMats& mats) {
  const float saturation = m[mask_term::Saturation], hue = m[mask_term::Hue];
  if (!ops.neutral() || saturation != 0.0f || hue != 0.0f) d = ops.apply(d, saturation, hue);
  if (m.wash) {
    auto lab = color::to_oklab(mats, d);
    lab[1] += 0.08f * m.wash_amount * m.wash_a;
    lab[2] += 0.08f * m.wash_amount * m.wash_b;
    d = color::from_oklab(mats, lab);
  }
}

// 11. Vignette, in frame coordinates.
inline void vignette(Rgb& d, const VignetteStep& vg, std::size_t x, std::size_t y, bool hdr) {
  if (vg.style == 255) return;
  const float fw = vg.view[2], fh = vg.view[3];
  const float A = fw / fh;
  const float u = (vg.view[0] + static_cast<float>(x) + 0.5f) / fw * 2.0f - 1.0f;
  const float v = (vg.view[1] + static_cast<float>(y) + 0.5f) / fh * 2.0f - 1.0f;
  const float sx = 1.0f + (A - 1.0f) * vg.aspect_mix;
  const float sy = 1.0f + (1.0f / A - 1.0f) * vg.aspect_mix;
  const float mx = std::max(sx, sy);
  const float ax = std::fabs(u * std::max(sx, 1.0f) / mx), ay = std::fabs(v * std::max(sy, 1.0f) / mx);
  const float dist = std::pow(std::pow(ax, vg.power) + std::pow(ay, vg.power), 1.0f / vg.power);
  const float t = smoothstep(vg.start, vg.start + vg.width, dist);
  if (!(t > 0.0f)) return;
  if (vg.amount < 0.0f) {
    float f = 1.0f + vg.amount * t;
    if (vg.style == 0) f = f + (1.0f - f) * vg.highlights * smoothstep(0.4f, 1.0f, clamp01(lum(d)));
    d = scaled(d, f);
  } else {
    for (float& ch : d) {
      const float room = hdr ? std::max(1.0f - ch, 0.0f) : 1.0f - ch;
      ch = ch + room * vg.amount * t * 0.85f;
    }
  }
}

// 12. Soft proof: through the proof's table or its space, into the output
// space; without a proof, straight into the output space.
inline OutputColour soft_proof(const Rgb& d, const std::optional<output::ProofParams>& proof,
                               const OutputStep& out, float peak) {
  if (!proof) return {color::apply_float(out.from_working, d)};
  const output::ProofParams& pp = *proof;
  if (pp.lut) {
    const auto s = pp.lut->sample(d);
    return {color::apply_float(out.from_working, {s[0], s[1], s[2]}),
            s[3] > output::PROOF_GAMUT_LIMIT && pp.dest_warning};
  }
  const Rgb pr = color::apply_float(pp.to_proof, d);
  const GamutMapped g = map_gamut(pr, pp.proof_luma, peak);
  return {color::apply_float(pp.from_proof, g.rgb), pp.dest_warning && out_of_gamut(pr, g.factor)};
}

// 13. Gamut mapping into the output space.
inline void map_into_output_gamut(OutputColour& r, const std::optional<output::ProofParams>& proof,
                                  const OutputStep& out, float peak) {
  const GamutMapped mapped = map_gamut(r.rgb, out.luma, peak);
  r.display_warning = !r.proof_warning && proof && proof->display_warning && out_of_gamut(r.rgb, mapped.factor);
  r.rgb = mapped.rgb;
}

// 14. sRGB-curve encoding: by table for 8-bit output, exactly otherwise;
// values above 1 of an HDR render continue the curve's power segment.
inline Rgb encode_srgb_curve(const Rgb& v, const std::array<float, SRGB_N + 1>& table, bool by_table, bool hdr) {
  Rgb e;
  for (int k = 0; k < 3; ++k) {
    if (hdr && v[k] > 1.0f) {
      e[k] = 1.055f * std::pow(v[k], 0.41666666f) - 0.055f;
    } else if (by_table) {
      const float f = clamp01(v[k]) * static_cast<float>(SRGB_N);
      const auto j = std::min<std::size_t>(static_cast<std::size_t>(f), SRGB_N - 1);
      e[k] = table[j] + (table[j + 1] - table[j]) * (f - static_cast<float>(j));
    } else {
      e[k] = srgb_encode(clamp01(v[k]));
    }
  }
  return e;
}

// 15. Channel curves, then refine saturation pulls the curves' change of
// saturation back.
inline void apply_channel_curves(Rgb& e, const CurveStep& step, bool hdr) {
  if (!step.tables) return;
  const Rgb e0 = e;
  for (int k = 0; k < 3; ++k) {
    const auto& C = (*step.tables)[static_cast<std::size_t>(k)].values;
    const std::size_t n = C.size();
    if (hdr && e[k] > 1.0f) {
      e[k] = C[n - 1] + (e[k] - 1.0f);
    } else {
      const float f = clamp01(e[k]) * static_cast<float>(n - 1);
      const auto j = std::min<std::size_t>(static_cast<std::size_t>(f), n - 2);
      e[k] = C[j] + (C[j + 1] - C[j]) * (f - static_cast<float>(j));
    }
  }
  if (step.refine_saturation < 1.0f) {
    const float y0 = lum709(e0), y1 = lum709(e);
    const float s0 = (max3(e0) - min3(e0)) / std::max(y0, 1e-4f);
    const float s1 = (max3(e) - min3(e)) / std::max(y1, 1e-4f);
    if (s0 > 1e-6f && s1 > 1e-6f) {
      const float k = std::clamp(std::pow(s0 / s1, 1.0f - step.refine_saturation), 0.0f, 4.0f);
      e = toward(Rgb{y1, y1, y1}, e, k);
    }
  }
}

// 16. Grain, anchored to the frame: two octaves of value noise, strongest
// in the midtones.
inline void add_grain(Rgb& e, const GrainStep& g, const GrainAnchor& anchor, std::size_t x, std::size_t y, bool hdr) {
  const geom::Point pt =
      geom::Affine::apply(anchor.to_frame, {static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
  const double big = std::max(anchor.frame_size[0], anchor.frame_size[1]);
  const auto gx = static_cast<float>(pt.x * anchor.frame_size[0] / big);
  const auto gy = static_cast<float>(pt.y * anchor.frame_size[1] / big);
  const auto sc = static_cast<float>(anchor.scale / static_cast<double>(g.size));
  const float g1 = grain_noise(gx * sc, gy * sc, g.seed);
  const float g2 = grain_noise(2.3f * gx * sc, 2.3f * gy * sc, g.seed ^ 0x55u);
  const float gv = g1 * (1.0f - 0.5f * g.roughness) + 0.7f * g.roughness * g2;
  float L = lum709(e);
  if (hdr) L = clamp01(L);
  const float add = g.amount * gv * (0.35f + 2.6f * L * (1.0f - L));
  for (float& v : e) v += add;
}

// 17. The 3-D LUT look, mixed by its amount.
inline void apply_look(Rgb& e, const LookStep& step, bool hdr) {
  if (!step.table) return;
  const Rgb c3{clamp01(e[0]), clamp01(e[1]), clamp01(e[2])};
  const Rgb L = step.table->apply(c3);
  for (int k = 0; k < 3; ++k) e[k] = e[k] + step.amount * (L[k] - (hdr ? c3[k] : e[k]));
}

// 18. Gamut warnings paint over the colour.
inline Rgb with_warnings(const Rgb& e, const OutputColour& r) {
  if (r.proof_warning) return PROOF_WARNING;
  if (r.display_warning) return DISPLAY_WARNING;
  return e;
}

// Steps 1 to 18 for pixel (x, y): encoded output-space values.
Rgb finish_pixel(const Ctx& ctx, std::size_t x, std::size_t y, bool table_encode) {
  const FinishParams& P = ctx.p;
  const Prepared& prep = ctx.prep;
  const std::size_t i = y * ctx.width + x;
  const Rgb raw = prep.image->pixels[i];
  const float l_pre = prep.log_l->pixels[i];

  Rgb c = apply_exposure(P.exposure, raw);
  std::optional<MaskSums> summed;
  if (!ctx.terms.empty()) summed = sum_mask_terms(ctx, i);
  const MaskSums& m = summed ? *summed : NO_MASK_TERMS;
  reduce_local_moire(c, raw, m, prep, i);
  defringe_locally(c, m, l_pre, prep, i);
  const float dz = dehaze(c, P.dehaze, m, prep, i);
  local_exposure_and_white_balance(c, m);
  tone_in_log_luminance(c, P.log_tone, P.exposure.ev, m, prep, i, l_pre, dz != 0.0f || m[mask_term::Exposure] != 0.0f);
  calibrate(c, P.calibration);

  Rgb d = tone_map(c, P.tone, P.peak);
  apply_color_ops(d, P.color_ops, m, ctx.mats);
  vignette(d, P.vignette, x, y, ctx.hdr);

  OutputColour r = soft_proof(d, P.proof, P.output, P.peak);
  map_into_output_gamut(r, P.proof, P.output, P.peak);

  Rgb e = encode_srgb_curve(r.rgb, ctx.srgb, table_encode, ctx.hdr);
  apply_channel_curves(e, P.curves, ctx.hdr);
  if (P.grain) add_grain(e, *P.grain, P.grain_anchor, x, y, ctx.hdr);
  apply_look(e, P.look, ctx.hdr);
  return with_warnings(e, r);
}

float output_encoded(float e, const output::OutputTrc& trc) {
  if (trc.kind == output::OutputTrc::Kind::Srgb) return e;
  const float l = clamp01(srgb_decode(clamp01(e)));
  return trc.encode(l);
}

Ctx make_ctx(const FinishParams& params, const Prepared& prepared) {
  Ctx ctx{params, prepared, {}, srgb_lut(), color::mats(), prepared.image ? prepared.image->width : 0,
          params.peak > 1.0f};
  ctx.terms.reserve(prepared.masks.size());
  for (const auto& m : prepared.masks) ctx.terms.push_back(mask_terms(m.adjust));
  return ctx;
}

}  // namespace

std::uint8_t quantize8(float v) { return to_u8(v); }
std::uint16_t quantize16(float v) { return to_u16(v); }

GamutMapped gamut_map_to(const Rgb& rgb, const std::array<float, 3>& luma, float peak) {
  return map_gamut(rgb, luma, peak);
}

bool out_of_gamut(const Rgb& v, float f) {
  const float mx = max3(v), mn = min3(v);
  return f < 0.995f && mx - mn > 0.001f && mx - mn > 0.02f * std::max(std::fabs(mx), 0.001f) &&
         (mn < -0.001f || (mx > 1.0f && mn < 1.0f));
}

const std::array<float, SRGB_N + 1>& srgb_lut() {
  static const std::array<float, SRGB_N + 1> table = [] {
    std::array<float, SRGB_N + 1> t{};
    for (std::size_t k = 0; k <= SRGB_N; ++k) t[k] = srgb_encode(static_cast<float>(k) * 0x1p-12f);
    return t;
  }();
  return table;
}

MaskTerms mask_terms(const develop::settings::LocalAdjustments& a) {
  const auto f = [](double v) { return static_cast<float>(v / 100.0); };
  MaskTerms t{};
  t[mask_term::Exposure] = static_cast<float>(a.exposure);
  t[mask_term::Temperature] = f(a.temp);
  t[mask_term::Tint] = f(a.tint);
  t[mask_term::Contrast] = f(a.contrast);
  t[mask_term::Highlights] = f(a.highlights);
  t[mask_term::Shadows] = f(a.shadows);
  t[mask_term::Whites] = f(a.whites);
  t[mask_term::Blacks] = f(a.blacks);
  t[mask_term::Texture] = f(a.texture);
  t[mask_term::Clarity] = f(a.clarity);
  t[mask_term::Dehaze] = f(a.dehaze);
  t[mask_term::Saturation] = f(a.saturation);
  t[mask_term::Hue] = f(a.hue) * 0.6f;
  t[mask_term::Sharpness] = f(a.sharpness);
  t[mask_term::Noise] = f(a.noise);
  t[mask_term::Moire] = f(a.moire);
  t[mask_term::Defringe] = f(a.defringe);
  if (a.color_sat > 0.0) {
    const float h = colorops::oklch_hue_of_srgb_hue(a.color_hue);
    t[mask_term::WashOn] = 1.0f;
    t[mask_term::WashA] = std::cos(h);
    t[mask_term::WashB] = std::sin(h);
    t[mask_term::WashAmount] = f(a.color_sat);
  }
  return t;
}

std::optional<std::array<color::Lut1, 3>> curve_luts(const develop::settings::ToneCurve& tc) {
  const std::array<double, 4> sliders{tc.shadows, tc.darks, tc.lights, tc.highlights};
  const bool regions = std::any_of(sliders.begin(), sliders.end(), [](double s) { return s != 0.0; });
  if (!regions && identity(tc.master) && identity(tc.red) && identity(tc.green) && identity(tc.blue))
    return std::nullopt;
  const double s1 = tc.split_shadows / 100.0, s2 = tc.split_mid / 100.0, s3 = tc.split_highlights / 100.0;
  const std::array<std::array<double, 2>, 4> spans{{{0.0, s1}, {s1, s2}, {s2, s3}, {s3, 1.0}}};
  color::Lut1 P;
  P.values.resize(CURVE_N);
  for (std::size_t i = 0; i < CURVE_N; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(CURVE_N - 1);
    double e = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (sliders[k] == 0.0) continue;
      const double lo = spans[k][0], hi = spans[k][1];
      const double m = std::clamp((x - (lo + hi) / 2.0) / ((hi - lo) * 0.75 + 0.05), -1.0, 1.0);
      e += sliders[k] / 100.0 * 0.22 * (0.5 + 0.5 * std::cos(std::numbers::pi * m));
    }
    P.values[i] = static_cast<float>(std::clamp(x + 4.0 * e * x * (1.0 - x), 0.0, 1.0));
  }
  for (std::size_t i = 1; i < CURVE_N; ++i) {
    if (!std::isnan(P.values[i - 1])) P.values[i] = std::max(P.values[i - 1], P.values[i]);
  }
  const color::Lut1 B = identity(tc.master) ? P : color::Lut1::compose(monotone_table(tc.master), P);
  const auto channel = [&](const std::vector<geom::Point>& points) {
    return identity(points) ? B : color::Lut1::compose(monotone_table(points), B);
  };
  return std::array<color::Lut1, 3>{channel(tc.red), channel(tc.green), channel(tc.blue)};
}

FinishParams FinishParams::make(const DevelopSettings& s, const geometry::Frame& frame, const SourceInfo& source,
                                std::uint64_t out_w, std::uint64_t out_h, double scale, float prepared_airlight,
                                output::OutputSpace space) {
  FinishParams p;
  const bool effects = s.section_enabled("effects");
  if (effects) {
    p.log_tone.texture = static_cast<float>(s.effects.texture / 100.0);
    p.log_tone.clarity = static_cast<float>(s.effects.clarity / 100.0);
    p.dehaze.amount = static_cast<float>(s.effects.dehaze / 100.0);
    if (s.grain.amount > 0.0) {
      p.grain = GrainStep{static_cast<float>(s.grain.amount / 100.0 * 0.13),
                       static_cast<float>(std::max((s.grain.size / 100.0 * 0.0024 + 0.0006) * scale, 0.6)),
                       static_cast<float>(s.grain.roughness / 100.0), s.grain.seed};
    }
  }
  if (s.section_enabled("calibration")) {
    p.calibration.matrix = colorops::calibration_matrix(s.calibration);
    p.calibration.shadow_tint = static_cast<float>(s.calibration.shadows_tint / 100.0);
  }
  p.peak = s.hdr.peak();
  const auto& light = s.light;
  if (source.is_raw && source.camera_tone) {
    p.tone = tone::ToneMap::camera_hdr(*source.camera_tone, light.contrast, light.whites, light.blacks, p.peak);
  } else if (source.is_raw) {
    p.tone = tone::ToneMap::hdr(light.contrast, light.whites, light.blacks, p.peak);
  } else {
    p.tone = tone::ToneMap::display_hdr(light.contrast, light.whites, light.blacks, p.peak);
  }
  if (auto table = lut::get(s.profile.id)) {
    p.look.table = std::move(table);
    p.look.amount = static_cast<float>(std::clamp(s.profile.amount / 100.0, 0.0, 2.0));
  }
  p.color_ops = colorops::ColorOps::from_settings(s);
  p.curves.tables = curve_luts(s.curve);
  if (effects && s.vignette.amount != 0.0) {
    const auto& v = s.vignette;
    const double r = v.roundness / 100.0;
    p.vignette = VignetteStep{static_cast<float>(v.amount / 100.0),
                           static_cast<float>(v.midpoint / 100.0 * 0.95 + 0.15),
                           static_cast<float>(v.feather / 100.0 * 1.1 + 0.05),
                           static_cast<float>(std::clamp((r + 1.0) * 0.5, 0.0, 1.0)),
                           static_cast<float>(r >= 0.0 ? 2.0 : 2.0 - 6.0 * r),
                           static_cast<float>(v.highlights / 100.0),
                           static_cast<std::uint8_t>(v.style),
                           {}};
  }
  p.curves.refine_saturation = static_cast<float>(std::clamp(s.curve.refine_saturation / 100.0, 0.0, 1.0));
  p.output = {output::from_working(space).to_f32(), output::luma(space), output::trc(space)};
  p.log_tone.highlights = static_cast<float>(light.highlights / 100.0);
  p.log_tone.shadows = static_cast<float>(light.shadows / 100.0);
  p.log_tone.sharpen = static_cast<float>(s.detail.sharpen_amount / 150.0);
  p.log_tone.sharpen_masking = static_cast<float>(s.detail.sharpen_masking / 100.0);

  // Grain anchoring: flips first, then the crop's output-to-source map,
  // then normalised by the frame.
  const double w = static_cast<double>(out_w), h = static_cast<double>(out_h);
  const geom::Affine flip{frame.flip_h ? -1.0 : 1.0, 0.0, 0.0, frame.flip_v ? -1.0 : 1.0, frame.flip_h ? w : 0.0,
                          frame.flip_v ? h : 0.0};
  const geom::Affine to_source =
      geometry::compose(geom::CropGeometry::output_to_source(frame.crop, frame.ow, frame.oh, w, h), flip);
  p.grain_anchor.to_frame = geom::Affine{to_source.a / frame.ow, to_source.b / frame.oh, to_source.c / frame.ow,
                             to_source.d / frame.oh, to_source.e / frame.ow, to_source.f / frame.oh};
  p.grain_anchor.frame_size = {frame.ow, frame.oh};
  p.grain_anchor.scale = scale;
  if (frame.view) {
    p.vignette.view = {static_cast<float>(frame.view->x), static_cast<float>(frame.view->y),
                  static_cast<float>(frame.view->full_w), static_cast<float>(frame.view->full_h)};
  } else {
    p.vignette.view = {0.0f, 0.0f, static_cast<float>(out_w), static_cast<float>(out_h)};
  }
  p.exposure.ev = static_cast<float>(light.exposure);
  p.exposure.gain = std::exp2(p.exposure.ev);
  p.dehaze.prepared_airlight = prepared_airlight;
  p.dehaze.airlight = prepared_airlight * p.exposure.gain;
  return p;
}

void FinishParams::for_display(const output::DisplaySpace& display, const std::optional<output::Proof>& pr) {
  output = {display.from_working, display.luma, output::OutputTrc::srgb()};
  proof.reset();
  if (pr) proof = pr->params_display(display);
}

Image<raster::Rgba8> finish(const Prepared& prepared, const DevelopSettings& settings, const geometry::Frame& frame,
                            const SourceInfo& source, output::OutputSpace space,
                            const std::optional<output::DisplaySpace>& display,
                            const std::optional<output::Proof>& proof) {
  const std::size_t W = prepared.image ? prepared.image->width : 0;
  const std::size_t H = prepared.image ? prepared.image->height : 0;
  FinishParams params = FinishParams::make(settings, frame, source, W, H, prepared.scale, prepared.airlight, space);
  if (display) {
    params.for_display(*display, proof);
  } else if (proof) {
    params.proof = proof->params(space);
  }
  const Ctx ctx = make_ctx(params, prepared);
  // Every pixel is written below: the pages are first touched by the rows
  // that fill them, not cleared beforehand.
  Image<raster::Rgba8> out{raster::PixelList<raster::Rgba8>::uninitialized(W * H), W, H};
  const bool srgb_out = params.output.trc.kind == output::OutputTrc::Kind::Srgb;
  raster::par_rows(out.pixels, W, [&](std::size_t y, std::span<raster::Rgba8> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const Rgb e = finish_pixel(ctx, x, y, true);
      if (srgb_out) {
        row[x] = {to_u8(e[0]), to_u8(e[1]), to_u8(e[2]), 255};
      } else {
        row[x] = {to_u8(output_encoded(e[0], params.output.trc)), to_u8(output_encoded(e[1], params.output.trc)),
                  to_u8(output_encoded(e[2], params.output.trc)), 255};
      }
    }
  });
  return out;
}

output::DeepImage finish_deep(const Prepared& prepared, const DevelopSettings& settings,
                              const geometry::Frame& frame, const SourceInfo& source, output::OutputSpace space,
                              RenderKind kind, const std::optional<output::Proof>& proof) {
  const std::size_t W = prepared.image ? prepared.image->width : 0;
  const std::size_t H = prepared.image ? prepared.image->height : 0;
  FinishParams params = FinishParams::make(settings, frame, source, W, H, prepared.scale, prepared.airlight, space);
  if (proof) params.proof = proof->params(space);
  const Ctx ctx = make_ctx(params, prepared);
  output::DeepImage out;
  out.width = W;
  out.height = H;
  out.space = space;
  if (kind == RenderKind::Float || kind == RenderKind::FloatHdr) {
    const bool hdr = kind == RenderKind::FloatHdr;
    std::vector<float> samples(W * H * 3, 0.0f);
    base::par_rows(std::span<float>(samples), W * 3, [&](std::size_t y, std::span<float> row) {
      for (std::size_t x = 0; x < W; ++x) {
        const Rgb e = finish_pixel(ctx, x, y, false);
        for (int k = 0; k < 3; ++k) {
          row[x * 3 + static_cast<std::size_t>(k)] =
              hdr ? std::clamp(srgb_decode(std::max(e[k], 0.0f)), 0.0f, params.peak) : srgb_decode(clamp01(e[k]));
        }
      }
    });
    out.samples = std::move(samples);
  } else {
    std::vector<std::uint16_t> samples(W * H * 3, 0);
    base::par_rows(std::span<std::uint16_t>(samples), W * 3, [&](std::size_t y, std::span<std::uint16_t> row) {
      for (std::size_t x = 0; x < W; ++x) {
        const Rgb e = finish_pixel(ctx, x, y, false);
        for (int k = 0; k < 3; ++k)
          row[x * 3 + static_cast<std::size_t>(k)] = to_u16(output_encoded(e[k], params.output.trc));
      }
    });
    out.samples = std::move(samples);
  }
  return out;
}

}  // namespace osprane::pipeline::finish
