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
float max3(const Rgb& c) { return std::fmax(std::fmax(c[0], c[1]), c[2]); }
float min3(const Rgb& c) { return std::fmin(std::fmin(c[0], c[1]), c[2]); }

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

// Steps 1 to 18 for pixel (x, y): encoded output-space values.
Rgb finish_pixel(const Ctx& ctx, std::size_t x, std::size_t y, bool table_encode) {
  const FinishParams& P = ctx.p;
  const Prepared& prep = ctx.prep;
  const std::size_t i = y * ctx.width + x;
  const Rgb raw = prep.image->pixels[i];

  // 1. Exposure.
  Rgb c = P.gain == 1.0f ? raw : scaled(raw, P.gain);
  const float l_pre = prep.log_l->pixels[i];
  const float l0 = l_pre + P.ev;

  // 2. Mask terms.
  std::array<float, MASK_SUMS> lt{};
  bool wash = false;
  float wash_a = 0.0f, wash_b = 0.0f, wash_amount = 0.0f;
  const std::size_t n_masks = std::min(prep.masks.size(), ctx.terms.size());
  for (std::size_t m = 0; m < n_masks; ++m) {
    const float a = prep.masks[m].alpha.pixels[i];
    if (!(a > 0.0f)) continue;
    const MaskTerms& t = ctx.terms[m];
    for (std::size_t k = 0; k < MASK_SUMS; ++k) lt[k] += a * t[k];
    if (t[17] > 0.0f) {
      wash = true;
      wash_a = t[18];
      wash_b = t[19];
      wash_amount = a * t[20];
    }
  }

  // 3. Local moiré and colour noise.
  const float mt = std::clamp(lt[15] + 0.5f * std::max(lt[14], 0.0f), -1.0f, 1.0f);
  if (mt != 0.0f && prep.chroma) {
    const float yy = lum(c);
    const Rgb ch0 = mul_div(raw, 1.0f, std::max(lum(raw), 1e-6f));
    const Rgb& cb = prep.chroma->pixels[i];
    for (int k = 0; k < 3; ++k) c[k] = std::max((ch0[k] + (cb[k] - ch0[k]) * mt) * yy, 0.0f);
  }

  // 4. Local defringe.
  const float df = clamp01(lt[16]);
  if (df > 0.0f && prep.texture) {
    const float yd = std::max(lum(c), 1e-6f);
    const float purple = (std::min(c[0], c[2]) - c[1]) / yd;
    const float green = (c[1] - std::max(c[0], c[2])) / yd;
    const float k = df * smoothstep(0.04f, 0.3f, std::fabs(l_pre - prep.texture->pixels[i])) *
                    std::max(smoothstep(0.02f, 0.2f, purple), smoothstep(0.02f, 0.2f, green));
    if (k > 0.0f) c = toward(c, lum(c), k);
  }

  // 5. Dehaze.
  const float dz = P.dehaze + lt[10];
  if (dz != 0.0f && prep.dehaze) {
    const float d = clamp01(prep.dehaze->pixels[i] / P.air_pre);
    if (dz > 0.0f) {
      const float t = std::max(1.0f - 0.95f * std::min(dz, 1.0f) * d, 0.12f);
      for (float& v : c) v = std::max((v - P.air * (1.0f - t)) / t, 0.0f);
    } else {
      const float k = std::min(-dz, 1.0f) * 0.7f * (0.35f + 0.65f * d);
      c = toward(c, 0.9f * P.air, k);
    }
  }

  // 6. Local exposure, temperature and tint.
  if (lt[0] != 0.0f) c = scaled(c, std::exp2(lt[0]));
  if (lt[1] != 0.0f || lt[2] != 0.0f) {
    const float y0 = lum(c);
    c = {c[0] * (1.0f + 0.3f * lt[1]), c[1] * (1.0f - 0.22f * lt[2]), c[2] * std::max(1.0f - 0.3f * lt[1], 0.0f)};
    c = mul_div(c, y0, std::max(lum(c), 1e-9f));
  }

  // 7. Tone changes in log luminance.
  const float l1 = (dz != 0.0f || lt[0] != 0.0f) ? local::log_lum(c) : l0;
  const float base = prep.base->pixels[i] + P.ev + (l1 - l0);
  float delta = 0.0f;
  const float hh = P.highlights + lt[4], ss = P.shadows + lt[5];
  if (hh != 0.0f || ss != 0.0f) {
    const float ws = 1.0f - smoothstep(-4.8f, 0.3f, base), wh = smoothstep(-1.0f, 2.8f, base);
    delta += 1.7f * ss * ws * std::sqrt(ws) + 1.7f * hh * wh;
  }
  if (lt[6] != 0.0f) delta += 0.8f * lt[6] * smoothstep(0.5f, 3.0f, l1);
  if (lt[7] != 0.0f) delta += 0.8f * lt[7] * (1.0f - smoothstep(-6.0f, -1.5f, l1));
  if (lt[3] != 0.0f) delta += 0.14f * lt[3] * std::clamp(l1, -6.0f, 4.0f);
  const float cl = P.clarity + lt[9];
  if (cl != 0.0f && prep.clarity) {
    const float det = std::clamp(l_pre - prep.clarity->pixels[i], -2.5f, 2.5f);
    const float q = base / 3.2f;
    delta += 0.85f * cl * det * (0.35f + 0.65f * std::exp(-q * q));
  }
  const float tx = P.texture + lt[8];
  const float sp = 0.6f * lt[13] + P.sharpen;
  if ((tx != 0.0f || sp != 0.0f) && prep.texture) {
    const float det = l_pre - prep.texture->pixels[i];
    delta += 1.1f * tx * std::clamp(det, -1.0f, 1.0f) * (1.0f - 0.6f * smoothstep(0.4f, 1.6f, std::fabs(det)));
    if (sp != 0.0f) {
      const float sm = P.sharpen_mask;
      const float mk = sm > 0.0f ? smoothstep(0.25f * sm, 0.25f * sm + 0.15f, std::fabs(det)) : 1.0f;
      delta += 1.3f * sp * std::clamp(det, -0.8f, 0.8f) * mk;
    }
  }
  if (lt[14] != 0.0f && prep.texture) {
    const float det = l_pre - prep.texture->pixels[i];
    delta -= 0.9f * std::clamp(lt[14], -1.0f, 1.0f) * det * (1.0f - smoothstep(0.1f, 0.5f, std::fabs(det)));
  }
  if (delta != 0.0f) c = scaled(c, std::exp2(delta));

  // 8. Calibration.
  if (P.calib) {
    c = color::apply_float(*P.calib, c);
    for (float& v : c) v = std::max(v, 0.0f);
  }
  if (P.shadow_tint != 0.0f) {
    const float y0 = lum(c);
    const float w = 1.0f - smoothstep(-5.0f, -0.5f, std::log2(std::max(y0, 1e-7f) / tone::GREY));
    c[1] = c[1] * std::max(1.0f - SHADOW_TINT_K * P.shadow_tint * w, 0.0f);
    c = mul_div(c, y0, std::max(lum(c), 1e-9f));
  }

  // 9. Tone map with highlight desaturation.
  const float Y = lum(c);
  const float o = Y > 0.0f ? P.tone.apply(Y) : 0.0f;
  Rgb d = Y > 1e-9f ? mul_div(c, o, Y) : Rgb{0.0f, 0.0f, 0.0f};
  if (std::isfinite(o)) {
    const float k = P.tone.chroma_scale(o);
    if (k != 1.0f) d = toward(Rgb{o, o, o}, d, k);
  }
  const float mx = max3(d);
  if (mx > P.peak) {
    const float t = clamp01((mx - P.peak) / std::max(mx - o, 1e-6f));
    d = toward(d, o, t);
  }

  // 10. Colour operators and the colour wash.
  d = P.ops.apply(d, lt[11], lt[12]);
  if (wash) {
    auto lab = color::to_oklab(ctx.mats, d);
    lab[1] += 0.08f * wash_amount * wash_a;
    lab[2] += 0.08f * wash_amount * wash_b;
    d = color::from_oklab(ctx.mats, lab);
  }

  // 11. Vignette, in frame coordinates.
  const VignetteK& vg = P.vignette;
  if (vg.style != 255) {
    const float fw = P.vig_view[2], fh = P.vig_view[3];
    const float A = fw / fh;
    const float u = (P.vig_view[0] + static_cast<float>(x) + 0.5f) / fw * 2.0f - 1.0f;
    const float v = (P.vig_view[1] + static_cast<float>(y) + 0.5f) / fh * 2.0f - 1.0f;
    const float sx = 1.0f + (A - 1.0f) * vg.aspect_mix;
    const float sy = 1.0f + (1.0f / A - 1.0f) * vg.aspect_mix;
    const float m = std::max(sx, sy);
    const float ax = std::fabs(u * std::max(sx, 1.0f) / m), ay = std::fabs(v * std::max(sy, 1.0f) / m);
    const float dist = std::pow(std::pow(ax, vg.power) + std::pow(ay, vg.power), 1.0f / vg.power);
    const float t = smoothstep(vg.start, vg.start + vg.width, dist);
    if (t > 0.0f) {
      if (vg.amount < 0.0f) {
        float f = 1.0f + vg.amount * t;
        if (vg.style == 0) f = f + (1.0f - f) * vg.highlights * smoothstep(0.4f, 1.0f, clamp01(lum(d)));
        d = scaled(d, f);
      } else {
        for (float& ch : d) {
          const float room = ctx.hdr ? std::max(1.0f - ch, 0.0f) : 1.0f - ch;
          ch = ch + room * vg.amount * t * 0.85f;
        }
      }
    }
  }

  // 12. Soft proof.
  bool proof_warning = false;
  Rgb r;
  if (P.proof) {
    const output::ProofParams& pp = *P.proof;
    if (pp.lut) {
      const auto s = pp.lut->sample(d);
      r = color::apply_float(P.out_m, {s[0], s[1], s[2]});
      proof_warning = s[3] > output::PROOF_GAMUT_LIMIT && pp.dest_warning;
    } else {
      const Rgb pr = color::apply_float(pp.to_proof, d);
      const GamutMapped g = gamut_map_to(pr, pp.proof_luma, P.peak);
      proof_warning = pp.dest_warning && out_of_gamut(pr, g.factor);
      r = color::apply_float(pp.from_proof, g.rgb);
    }
  } else {
    r = color::apply_float(P.out_m, d);
  }

  // 13. Gamut mapping into the output space.
  const GamutMapped mapped = gamut_map_to(r, P.out_y, P.peak);
  const bool display_warning =
      !proof_warning && P.proof && P.proof->display_warning && out_of_gamut(r, mapped.factor);

  // 14. sRGB-curve encoding.
  Rgb e;
  for (int k = 0; k < 3; ++k) {
    const float v = mapped.rgb[k];
    if (ctx.hdr && v > 1.0f) {
      e[k] = 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    } else if (table_encode) {
      const float f = clamp01(v) * static_cast<float>(SRGB_N);
      const auto j = std::min<std::size_t>(static_cast<std::size_t>(f), SRGB_N - 1);
      e[k] = ctx.srgb[j] + (ctx.srgb[j + 1] - ctx.srgb[j]) * (f - static_cast<float>(j));
    } else {
      e[k] = srgb_encode(clamp01(v));
    }
  }

  // 15. Channel curves with refine saturation.
  if (P.curves) {
    const Rgb e0 = e;
    for (int k = 0; k < 3; ++k) {
      const auto& C = (*P.curves)[static_cast<std::size_t>(k)].values;
      const std::size_t n = C.size();
      if (ctx.hdr && e[k] > 1.0f) {
        e[k] = C[n - 1] + (e[k] - 1.0f);
      } else {
        const float f = clamp01(e[k]) * static_cast<float>(n - 1);
        const auto j = std::min<std::size_t>(static_cast<std::size_t>(f), n - 2);
        e[k] = C[j] + (C[j + 1] - C[j]) * (f - static_cast<float>(j));
      }
    }
    if (P.refine_sat < 1.0f) {
      const float y0 = lum709(e0), y1 = lum709(e);
      const float s0 = (max3(e0) - min3(e0)) / std::max(y0, 1e-4f);
      const float s1 = (max3(e) - min3(e)) / std::max(y1, 1e-4f);
      if (s0 > 1e-6f && s1 > 1e-6f) {
        const float k = std::clamp(std::pow(s0 / s1, 1.0f - P.refine_sat), 0.0f, 4.0f);
        e = toward(Rgb{y1, y1, y1}, e, k);
      }
    }
  }

  // 16. Grain, anchored to the frame.
  if (P.grain) {
    const GrainK& g = *P.grain;
    const geom::Point pt = geom::Affine::apply(P.grain_map, {static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
    const double big = std::max(P.frame_size[0], P.frame_size[1]);
    const auto gx = static_cast<float>(pt.x * P.frame_size[0] / big);
    const auto gy = static_cast<float>(pt.y * P.frame_size[1] / big);
    const auto sc = static_cast<float>(P.grain_ref / static_cast<double>(g.size));
    const float g1 = grain_noise(gx * sc, gy * sc, g.seed);
    const float g2 = grain_noise(2.3f * gx * sc, 2.3f * gy * sc, g.seed ^ 0x55u);
    const float gv = g1 * (1.0f - 0.5f * g.roughness) + 0.7f * g.roughness * g2;
    float L = lum709(e);
    if (ctx.hdr) L = clamp01(L);
    const float add = g.amount * gv * (0.35f + 2.6f * L * (1.0f - L));
    for (float& v : e) v += add;
  }

  // 17. 3-D LUT look.
  if (P.lut) {
    const Rgb c3{clamp01(e[0]), clamp01(e[1]), clamp01(e[2])};
    const Rgb L = P.lut->apply(c3);
    for (int k = 0; k < 3; ++k) e[k] = e[k] + P.lut_amount * (L[k] - (ctx.hdr ? c3[k] : e[k]));
  }

  // 18. Warnings.
  if (proof_warning) return PROOF_WARNING;
  if (display_warning) return DISPLAY_WARNING;
  return e;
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

// fmax and fmin take a NaN to 0, so no NaN reaches the conversion.
std::uint8_t quantize8(float v) {
  return static_cast<std::uint8_t>(std::fmin(std::fmax(clamp01(v) * 255.0f + 0.5f, 0.0f), 255.0f));
}
std::uint16_t quantize16(float v) {
  return static_cast<std::uint16_t>(std::fmin(std::fmax(clamp01(v) * 65535.0f + 0.5f, 0.0f), 65535.0f));
}

GamutMapped gamut_map_to(const Rgb& rgb, const std::array<float, 3>& luma, float peak) {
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
  t[0] = static_cast<float>(a.exposure);
  t[1] = f(a.temp);
  t[2] = f(a.tint);
  t[3] = f(a.contrast);
  t[4] = f(a.highlights);
  t[5] = f(a.shadows);
  t[6] = f(a.whites);
  t[7] = f(a.blacks);
  t[8] = f(a.texture);
  t[9] = f(a.clarity);
  t[10] = f(a.dehaze);
  t[11] = f(a.saturation);
  t[12] = f(a.hue) * 0.6f;
  t[13] = f(a.sharpness);
  t[14] = f(a.noise);
  t[15] = f(a.moire);
  t[16] = f(a.defringe);
  if (a.color_sat > 0.0) {
    const float h = colorops::oklch_hue_of_srgb_hue(a.color_hue);
    t[17] = 1.0f;
    t[18] = std::cos(h);
    t[19] = std::sin(h);
    t[20] = f(a.color_sat);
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
                                std::uint64_t out_w, std::uint64_t out_h, double scale, float air_pre,
                                output::OutputSpace space) {
  FinishParams p;
  const bool effects = s.section_enabled("effects");
  if (effects) {
    p.texture = static_cast<float>(s.effects.texture / 100.0);
    p.clarity = static_cast<float>(s.effects.clarity / 100.0);
    p.dehaze = static_cast<float>(s.effects.dehaze / 100.0);
    if (s.grain.amount > 0.0) {
      p.grain = GrainK{static_cast<float>(s.grain.amount / 100.0 * 0.13),
                       static_cast<float>(std::max((s.grain.size / 100.0 * 0.0024 + 0.0006) * scale, 0.6)),
                       static_cast<float>(s.grain.roughness / 100.0), s.grain.seed};
    }
  }
  if (s.section_enabled("calibration")) {
    p.calib = colorops::calibration_matrix(s.calibration);
    p.shadow_tint = static_cast<float>(s.calibration.shadows_tint / 100.0);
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
    p.lut = std::move(table);
    p.lut_amount = static_cast<float>(std::clamp(s.profile.amount / 100.0, 0.0, 2.0));
  }
  p.ops = colorops::ColorOps::from_settings(s);
  p.curves = curve_luts(s.curve);
  if (effects && s.vignette.amount != 0.0) {
    const auto& v = s.vignette;
    const double r = v.roundness / 100.0;
    p.vignette = VignetteK{static_cast<float>(v.amount / 100.0),
                           static_cast<float>(v.midpoint / 100.0 * 0.95 + 0.15),
                           static_cast<float>(v.feather / 100.0 * 1.1 + 0.05),
                           static_cast<float>(std::clamp((r + 1.0) * 0.5, 0.0, 1.0)),
                           static_cast<float>(r >= 0.0 ? 2.0 : 2.0 - 6.0 * r),
                           static_cast<float>(v.highlights / 100.0),
                           static_cast<std::uint8_t>(v.style)};
  }
  p.refine_sat = static_cast<float>(std::clamp(s.curve.refine_saturation / 100.0, 0.0, 1.0));
  p.out_m = output::from_working(space).to_f32();
  p.out_y = output::luma(space);
  p.out_trc = output::trc(space);
  p.highlights = static_cast<float>(light.highlights / 100.0);
  p.shadows = static_cast<float>(light.shadows / 100.0);
  p.sharpen = static_cast<float>(s.detail.sharpen_amount / 150.0);
  p.sharpen_mask = static_cast<float>(s.detail.sharpen_masking / 100.0);

  // Grain anchoring: flips first, then the crop's output-to-source map,
  // then normalised by the frame.
  const double w = static_cast<double>(out_w), h = static_cast<double>(out_h);
  const geom::Affine flip{frame.flip_h ? -1.0 : 1.0, 0.0, 0.0, frame.flip_v ? -1.0 : 1.0, frame.flip_h ? w : 0.0,
                          frame.flip_v ? h : 0.0};
  const geom::Affine to_source =
      geometry::compose(geom::CropGeometry::output_to_source(frame.crop, frame.ow, frame.oh, w, h), flip);
  p.grain_map = geom::Affine{to_source.a / frame.ow, to_source.b / frame.oh, to_source.c / frame.ow,
                             to_source.d / frame.oh, to_source.e / frame.ow, to_source.f / frame.oh};
  p.frame_size = {frame.ow, frame.oh};
  p.out_w = out_w;
  p.out_h = out_h;
  p.grain_ref = scale;
  if (frame.view) {
    p.vig_view = {static_cast<float>(frame.view->x), static_cast<float>(frame.view->y),
                  static_cast<float>(frame.view->full_w), static_cast<float>(frame.view->full_h)};
  } else {
    p.vig_view = {0.0f, 0.0f, static_cast<float>(out_w), static_cast<float>(out_h)};
  }
  p.ev = static_cast<float>(light.exposure);
  p.gain = std::exp2(p.ev);
  p.air_pre = air_pre;
  p.air = air_pre * p.gain;
  return p;
}

void FinishParams::for_display(const output::DisplaySpace& display, const std::optional<output::Proof>& pr) {
  out_m = display.from_working;
  out_y = display.luma;
  out_trc = output::OutputTrc::srgb();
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
  Image<raster::Rgba8> out{raster::PixelList<raster::Rgba8>(W * H), W, H};
  raster::par_rows(out.pixels, W, [&](std::size_t y, std::span<raster::Rgba8> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const Rgb e = finish_pixel(ctx, x, y, true);
      row[x] = {quantize8(output_encoded(e[0], params.out_trc)), quantize8(output_encoded(e[1], params.out_trc)),
                quantize8(output_encoded(e[2], params.out_trc)), 255};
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
          row[x * 3 + static_cast<std::size_t>(k)] = quantize16(output_encoded(e[k], params.out_trc));
      }
    });
    out.samples = std::move(samples);
  }
  return out;
}

}  // namespace osprane::pipeline::finish
