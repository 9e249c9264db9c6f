#include "engine/camera_preview/colour_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/parallel.h"
#include "pipeline/timing.h"
#include "raw/develop/camera_color.h"

namespace osprane::engine::camera_preview {

namespace colour_fit_impl {

using F3x3 = std::array<std::array<float, 3>, 3>;

raster::Rgb apply_f(const F3x3& m, const raster::Rgb& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

bool finite3(const raster::Rgb& c) { return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]); }

}  // namespace colour_fit_impl

Triple times(const Mat3& m, const Triple& v) {
  Triple out{};
  for (int r = 0; r < 3; ++r) out[r] = m.at(r, 0) * v[0] + m.at(r, 1) * v[1] + m.at(r, 2) * v[2];
  return out;
}

std::optional<Mat3> inverse3(const Mat3& m) {
  const double det = m.determinant();
  if (!std::isfinite(det) || std::abs(det) < 1e-300) return std::nullopt;
  const Mat3 inv = m.inverse_or_identity();
  for (const auto& row : inv.m)
    for (double v : row)
      if (!std::isfinite(v)) return std::nullopt;
  return inv;
}

// The pixel passes the edge test when, in its 3x3 neighbourhood clipped to
// the image, the brightest finite luma over the darkest (at least 0.0001)
// stays within the ratio.
bool flat_enough(const Image& image, std::size_t x, std::size_t y, float ratio) {
  float hi = -std::numeric_limits<float>::infinity();
  float lo = std::numeric_limits<float>::infinity();
  bool any = false;
  const std::size_t x0 = x == 0 ? 0 : x - 1, x1 = std::min(x + 1, image.width - 1);
  const std::size_t y0 = y == 0 ? 0 : y - 1, y1 = std::min(y + 1, image.height - 1);
  for (std::size_t yy = y0; yy <= y1; ++yy)
    for (std::size_t xx = x0; xx <= x1; ++xx) {
      const float l = luma_f(image.pixels[yy * image.width + xx]);
      if (!std::isfinite(l)) continue;
      any = true;
      hi = std::max(hi, l);
      lo = std::min(lo, l);
    }
  if (!any) return false;
  return !(hi / std::max(lo, 0.0001f) > ratio);
}

std::optional<PairLists> collect_pairs(const Image& raw, const Image& jpeg, bool away_from_edges, bool include_dark,
                                       float colour_min, float edge_ratio) {
  using colour_fit_impl::finite3;
  if (raw.width != jpeg.width || raw.height != jpeg.height || raw.pixels.size() != jpeg.pixels.size())
    return std::nullopt;
  if (raw.pixels.size() < raw.width * raw.height) return std::nullopt;
  PairLists out;
  std::size_t colourful = 0;
  const double lo = include_dark ? 0.001 : 0.004;
  const double ylo = include_dark ? 0.004 : 0.015;
  for (std::size_t y = 0; y < raw.height; ++y) {
    for (std::size_t x = 0; x < raw.width; ++x) {
      if (away_from_edges && (!flat_enough(raw, x, y, edge_ratio) || !flat_enough(jpeg, x, y, edge_ratio))) continue;
      const raster::Rgb& r = raw.pixels[y * raw.width + x];
      const raster::Rgb& j = jpeg.pixels[y * raw.width + x];
      if (!finite3(r) || !finite3(j)) continue;
      bool ok = true;
      for (int c = 0; c < 3; ++c) ok = ok && r[c] > 0.001f && r[c] < 1.5f && j[c] >= 0.0f;
      if (!ok) continue;
      const ColourPair pair{widen(r), widen(j)};
      const double yj = luma(pair.jpeg);
      if (yj >= 0.015 && yj <= 1.0) out.all.push_back(pair);
      bool strict = yj >= ylo && yj < 0.85;
      for (int c = 0; c < 3; ++c) strict = strict && pair.jpeg[c] > lo && pair.jpeg[c] < 0.98;
      if (!strict) continue;
      out.strict.push_back(pair);
      const double hi = std::max({pair.jpeg[0], pair.jpeg[1], pair.jpeg[2], 0.0});
      const double mn = std::min({pair.jpeg[0], pair.jpeg[1], pair.jpeg[2]});
      if (hi - mn > static_cast<double>(colour_min)) ++colourful;
    }
  }
  if (out.strict.size() < kMinStrictPairs || colourful < out.strict.size() / 20) return std::nullopt;
  return out;
}

std::optional<Mat3> fit_matrix(const std::vector<ColourPair>& pairs) {
  Mat3 a{}, c{};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (held_out(i)) continue;
    const double yr = luma(pairs[i].raw), yj = luma(pairs[i].jpeg);
    if (!(yr > 0.0) || !(yj > 0.0)) continue;
    Triple x{}, y{};
    for (int k = 0; k < 3; ++k) {
      x[k] = pairs[i].raw[k] / yr;
      y[k] = pairs[i].jpeg[k] / yj;
    }
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) {
        a.at(r, k) += x[r] * x[k];
        c.at(r, k) += y[r] * x[k];
      }
  }
  const auto a_inv = inverse3(a);
  if (!a_inv) return std::nullopt;
  const double t = a.at(0, 0) + a.at(1, 1) + a.at(2, 2);
  if (!(t > 0.0)) return std::nullopt;
  const double cond = t * (std::abs(a_inv->at(0, 0)) + std::abs(a_inv->at(1, 1)) + std::abs(a_inv->at(2, 2)));
  if (!std::isfinite(cond) || cond > 1'000'000.0) return std::nullopt;
  const double lambda = 0.0001 * t;
  for (int k = 0; k < 3; ++k) {
    a.at(k, k) += lambda;
    c.at(k, k) += lambda;
  }
  const auto damped = inverse3(a);
  if (!damped) return std::nullopt;
  const Mat3 m = Mat3::mul(c, *damped);
  for (const auto& row : m.m)
    for (double v : row)
      if (!std::isfinite(v) || std::abs(v) >= 8.0) return std::nullopt;
  return m;
}

Mat3 rec2020_to_prophoto() {
  return Mat3::mul(color::PROPHOTO_RGB.from_xyz(),
                   Mat3::mul(color::bradford(color::D65_WHITE, color::D50_WHITE), color::REC2020.to_xyz()));
}

namespace colour_fit_impl {

struct HueSample {
  double hue;
  double sat;
  double value;
  double shift;
  double log_ratio;
};

struct Hsv {
  double hue = 0, sat = 0, max = 0, chroma = 0;
};

Hsv hsv_of(const Triple& p) {
  Hsv out;
  const double hi = std::max({p[0], p[1], p[2]});
  const double lo = std::min({p[0], p[1], p[2]});
  const double c = hi - lo;
  out.max = hi;
  out.chroma = c;
  double h = 0.0;
  if (c > 0.0) {
    if (hi == p[0]) {
      h = std::fmod((p[1] - p[2]) / c, 6.0);
      if (h < 0.0) h += 6.0;
    } else if (hi == p[1]) {
      h = (p[2] - p[0]) / c + 2.0;
    } else {
      h = (p[0] - p[1]) / c + 4.0;
    }
  }
  out.hue = h * 60.0;
  out.sat = c / hi;
  return out;
}

double srgb_encode(double v) { return v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v; }

double wrap180(double d) {
  d = std::fmod(d + 180.0, 360.0);
  if (d < 0.0) d += 360.0;
  return d - 180.0;
}

}  // namespace colour_fit_impl

std::optional<HsvTable> fit_hue_sat(const std::vector<ColourPair>& pairs, const Mat3& matrix) {
  using namespace colour_fit_impl;
  const Mat3 t = rec2020_to_prophoto();
  std::vector<HueSample> samples;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (held_out(i)) continue;
    const Hsv p = hsv_of(times(t, times(matrix, pairs[i].raw)));
    const Hsv q = hsv_of(times(t, pairs[i].jpeg));
    if (!(q.chroma > 0.0) || !(p.sat >= 0.08) || !(q.sat >= 0.02)) continue;
    const double v = srgb_encode(std::min(p.max, 1.0));
    const double shift = std::clamp(wrap180(q.hue - p.hue), -30.0, 30.0);
    const double ratio = std::clamp(std::log(q.sat / p.sat), -0.7, 0.7);
    if (!std::isfinite(shift) || !std::isfinite(ratio) || !std::isfinite(v) || !std::isfinite(p.hue)) continue;
    samples.push_back({p.hue, std::min(p.sat, 1.0), v, shift, ratio});
  }
  if (samples.size() < kMinTableSamples) return std::nullopt;
  std::array<std::vector<HueSample>, kTableHues> bins;
  for (const HueSample& s : samples) {
    double h = std::fmod(s.hue, 360.0);
    if (h < 0.0) h += 360.0;
    const std::size_t b = std::min<std::size_t>(static_cast<std::size_t>(std::floor(h / 5.0)), kTableHues - 1);
    bins[b].push_back(s);
  }
  HsvTable table;
  table.hue_divisions = kTableHues;
  table.sat_divisions = kTableSats;
  table.val_divisions = kTableVals;
  table.srgb_value = true;
  table.data.assign(kTableHues * kTableSats * kTableVals, {0.0f, 1.0f, 1.0f});
  base::parallel_ranges(table.data.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e) {
      const std::size_t s = e % kTableSats;
      const std::size_t i = (e / kTableSats) % kTableHues;
      const std::size_t v = e / (kTableSats * kTableHues);
      if (s == 0) continue;
      const double centre = 5.0 * static_cast<double>(i);
      const double sat = 0.25 * static_cast<double>(s), val = 0.25 * static_cast<double>(v);
      double w_sum = 0.0, shift_sum = 0.0, ratio_sum = 0.0;
      for (int k = -3; k <= 3; ++k) {
        const std::size_t b = (i + kTableHues + static_cast<std::size_t>(k + 72)) % kTableHues;
        for (const HueSample& smp : bins[b]) {
          const double d = wrap180(smp.hue - centre);
          if (std::abs(d) > 10.0) continue;
          const double dv = (smp.value - val) / 0.12, dh = d / 2.5, ds = (smp.sat - sat) / 0.15;
          const double w = smp.sat * std::exp(-0.5 * dv * dv - 0.5 * dh * dh - 0.5 * ds * ds);
          w_sum += w;
          shift_sum += w * smp.shift;
          ratio_sum += w * smp.log_ratio;
        }
      }
      if (w_sum > 0.0) {
        table.data[e] = {static_cast<float>(shift_sum / (w_sum + 5.0)),
                         static_cast<float>(std::exp(ratio_sum / (w_sum + 5.0))), 1.0f};
      }
    }
  });
  for (const auto& entry : table.data)
    if (!std::isfinite(entry[0]) || !std::isfinite(entry[1]) || !std::isfinite(entry[2])) return std::nullopt;
  return table;
}

std::optional<HueSat> HueSat::make(const HsvTable& table) {
  const Mat3 t = rec2020_to_prophoto();
  const auto inv = inverse3(t);
  if (!inv) return std::nullopt;
  if (table.hue_divisions < 1 || table.sat_divisions < 1) return std::nullopt;
  HueSat out;
  out.table_ = &table;
  out.to_table_ = t.to_f32();
  out.from_table_ = inv->to_f32();
  return out;
}

namespace colour_fit_impl {

raster::Rgb blend_luma(const raster::Rgb& rgb, const raster::Rgb& out) {
  const float yin = luma_f(rgb), yout = luma_f(out);
  if (!(yin > 0.0f) || !(yout > 0.0f) || !finite3(out)) return rgb;
  const float r = yout / yin;
  if (!std::isfinite(r)) return rgb;
  float w = std::clamp((r - 0.15f) / (0.25f - 0.15f), 0.0f, 1.0f);
  w = w * w * (3.0f - 2.0f * w);
  const float k = yin / yout;
  const raster::Rgb s{out[0] * k, out[1] * k, out[2] * k};
  if (w >= 1.0f) return s;
  if (w <= 0.0f) return rgb;
  return {rgb[0] + w * (s[0] - rgb[0]), rgb[1] + w * (s[1] - rgb[1]), rgb[2] + w * (s[2] - rgb[2])};
}

}  // namespace colour_fit_impl

raster::Rgb HueSat::apply(const raster::Rgb& rgb) const {
  using namespace colour_fit_impl;
  const raster::Rgb t = apply_f(to_table_, rgb);
  const raster::Rgb o = table_->apply(t);
  return blend_luma(rgb, apply_f(from_table_, o));
}

void HueSat::apply_lanes(std::array<float, 16>& red, std::array<float, 16>& green, std::array<float, 16>& blue) const {
  using namespace colour_fit_impl;
  std::array<float, 16> r{}, g{}, b{};
  for (std::size_t l = 0; l < 16; ++l) {
    const raster::Rgb t = apply_f(to_table_, {red[l], green[l], blue[l]});
    r[l] = t[0];
    g[l] = t[1];
    b[l] = t[2];
  }
  if (table_->fits_lanes()) {
    table_->apply_lanes(r, g, b);
  } else {
    for (std::size_t l = 0; l < 16; ++l) {
      const raster::Rgb o = table_->apply({r[l], g[l], b[l]});
      r[l] = o[0];
      g[l] = o[1];
      b[l] = o[2];
    }
  }
  for (std::size_t l = 0; l < 16; ++l) {
    const raster::Rgb out = blend_luma({red[l], green[l], blue[l]}, apply_f(from_table_, {r[l], g[l], b[l]}));
    red[l] = out[0];
    green[l] = out[1];
    blue[l] = out[2];
  }
}

Triple render_colour(const Mat3& matrix, const HueSat* hue_sat, const Triple& raw) {
  const Triple m = times(matrix, raw);
  if (hue_sat == nullptr) return m;
  const raster::Rgb out =
      hue_sat->apply({static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])});
  return widen(out);
}

Triple displayed(const Triple& rgb, const ToneMap& map) {
  const Triple c{std::max(rgb[0], 0.0), std::max(rgb[1], 0.0), std::max(rgb[2], 0.0)};
  const double y = luma(c);
  if (!(y > 0.0)) return {0.0, 0.0, 0.0};
  const double a = map.apply(static_cast<float>(y));
  const double g = std::isfinite(a) ? static_cast<double>(map.chroma_scale(static_cast<float>(a))) : 1.0;
  Triple out{};
  for (int k = 0; k < 3; ++k) out[k] = a + g * (c[k] * a / y - a);
  return out;
}

const ToneMap& default_tone_map() {
  static const ToneMap map = ToneMap::sdr(0.0, 0.0, 0.0);
  return map;
}

ToneMap camera_tone_map(const CameraTone& tone) { return ToneMap::camera(tone, 0.0, 0.0, 0.0); }

namespace colour_fit_impl {

double chroma_distance(const Triple& c, double y) {
  double s = 0.0;
  for (int k = 0; k < 3; ++k) s += (c[k] / y - 1.0) * (c[k] / y - 1.0);
  return std::sqrt(s);
}

double squared_error(const Triple& a, const Triple& b) {
  double s = 0.0;
  for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return s;
}

}  // namespace colour_fit_impl

std::optional<CameraTone> fit_chroma(const std::vector<ColourPair>& all, const CameraLook& look) {
  using namespace colour_fit_impl;
  std::optional<HueSat> hs;
  if (look.hue_sat) hs = HueSat::make(*look.hue_sat);
  const HueSat* hsp = hs ? &*hs : nullptr;
  const ToneMap map = camera_tone_map(look.tone);
  struct Sample {
    double u, cr, z;
  };
  std::vector<Sample> samples;
  const double zlo = std::log(0.05), zhi = std::log(2.5);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (held_out(i)) continue;
    const Triple d = displayed(render_colour(look.matrix, hsp, all[i].raw), map);
    const double u = luma(d);
    if (!(u > 0.0)) continue;
    const double cr = chroma_distance(d, u);
    if (!(cr > 0.05)) continue;
    const double yj = luma(all[i].jpeg);
    if (!(yj > 0.0)) continue;
    const double cj = chroma_distance(all[i].jpeg, yj);
    const double z = std::clamp(std::log(std::max(cj, 0.001) / cr), zlo, zhi);
    if (!std::isfinite(z)) continue;
    samples.push_back({u, cr, z});
  }
  if (samples.size() < kMinChromaSamples) return std::nullopt;
  pipeline::tone::Chroma gains{};
  for (std::size_t k = 0; k < gains.size(); ++k) {
    const double xk = static_cast<double>(k) / 7.0;
    double w = 0.0, s = 0.0;
    for (const Sample& smp : samples) {
      const double d = (smp.u - xk) / 0.08;
      const double e = smp.cr * std::exp(-0.5 * d * d);
      w += e;
      s += e * smp.z;
    }
    gains[k] = static_cast<float>(std::exp(s / (w + 2.0)));
  }
  const auto candidate = look.tone.with_chroma(gains);
  if (!candidate) return std::nullopt;
  const ToneMap after_map = camera_tone_map(*candidate);
  double before = 0.0, after = 0.0;
  for (std::size_t i = 0; i < all.size(); i += 3) {
    const Triple r = render_colour(look.matrix, hsp, all[i].raw);
    before += squared_error(displayed(r, map), all[i].jpeg);
    after += squared_error(displayed(r, after_map), all[i].jpeg);
  }
  if (pipeline::profiling()) {
    std::string list = "[";
    for (std::size_t k = 0; k < gains.size(); ++k) {
      if (k) list += ", ";
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(gains[k]));
      list += buf;
    }
    list += "]";
    std::fprintf(stderr, "[profile] ARW chroma curve %s: held-out error %.4f -> %.4f\n", list.c_str(), before, after);
  }
  if (std::isfinite(after) && after < before) return candidate;
  return std::nullopt;
}

std::optional<Mat3> declaring(const Triple& neutral, double x, double y) {
  const Mat3 m = raw::camera_color::xyz_to_camera(raw::ColorData{}, x, y);
  const Triple xyz{x / y, 1.0, (1.0 - x - y) / y};
  const Triple c = times(m, xyz);
  for (double v : c)
    if (!std::isfinite(v) || !(v > 1e-9)) return std::nullopt;
  const Mat3 d = Mat3::diagonal(neutral[0] / c[0], neutral[1] / c[1], neutral[2] / c[2]);
  return Mat3::mul(d, m);
}

}  // namespace osprane::engine::camera_preview
