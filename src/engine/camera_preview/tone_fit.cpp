#include "engine/camera_preview/tone_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "engine/camera_preview/colour_fit.h"
#include "pipeline/timing.h"
#include "raw/develop/profile_tables.h"

namespace osprane::engine::camera_preview {

namespace tone_fit_impl {

using pipeline::tone::Knots;

std::optional<CameraTone> from_knots_spanning(const Knots& knots) {
  if (!(knots[0][0] * 1.5f <= knots[31][0])) return std::nullopt;
  return CameraTone::from_knots(knots);
}

double gamma(double v) { return std::pow(std::max(v, 0.0), 1.0 / 2.2); }

Triple clamped(const Triple& c) { return {std::max(c[0], 0.0), std::max(c[1], 0.0), std::max(c[2], 0.0)}; }

// Ranks of the values by stable sort; ties averaged when asked.
std::vector<double> ranks(const std::vector<double>& values, bool ties) {
  const std::size_t n = values.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(values[a], values[b]) < 0;
  });
  std::vector<double> out(n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    if (ties) {
      while (j + 1 < n && values[order[j + 1]] == values[order[i]]) ++j;
    }
    const double r = (static_cast<double>(i) + static_cast<double>(j)) / 2.0;
    for (std::size_t k = i; k <= j; ++k) out[order[k]] = r;
    i = j + 1;
  }
  return out;
}

struct RankSums {
  double ab = 0, aa = 0, bb = 0;
};

RankSums rank_sums(const std::vector<ColourPair>& pairs, bool ties) {
  std::vector<double> a, b;
  a.reserve(pairs.size());
  b.reserve(pairs.size());
  for (const ColourPair& p : pairs) {
    a.push_back(luma(p.raw));
    b.push_back(luma(p.jpeg));
  }
  const auto ra = ranks(a, ties), rb = ranks(b, ties);
  RankSums s;
  if (pairs.empty()) return s;
  const double c = (static_cast<double>(pairs.size()) - 1.0) / 2.0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    s.ab += (ra[i] - c) * (rb[i] - c);
    s.aa += (ra[i] - c) * (ra[i] - c);
    s.bb += (rb[i] - c) * (rb[i] - c);
  }
  return s;
}

}  // namespace tone_fit_impl

void pool_adjacent_violators(std::vector<float>& values) {
  struct Block {
    float value;
    float weight;
    std::size_t count;
  };
  std::vector<Block> blocks;
  for (float v : values) {
    blocks.push_back({v, 1.0f, 1});
    while (blocks.size() >= 2 && blocks[blocks.size() - 2].value > blocks.back().value) {
      const Block last = blocks.back();
      blocks.pop_back();
      Block& prev = blocks.back();
      prev.value = (last.value * last.weight + prev.value * prev.weight) / (last.weight + prev.weight);
      prev.weight = last.weight + prev.weight;
      prev.count += last.count;
    }
  }
  std::size_t i = 0;
  for (const Block& b : blocks)
    for (std::size_t k = 0; k < b.count; ++k) values[i++] = b.value;
}

std::optional<CameraTone> fit_tone(ToneFit mode, std::vector<std::pair<double, double>> pairs) {
  using namespace tone_fit_impl;
  const std::size_t n = pairs.size();
  if (n < kMinTonePairs) return std::nullopt;
  for (const auto& [x, y] : pairs)
    if (!std::isfinite(x) || !(x > 0.0) || !std::isfinite(y)) return std::nullopt;
  Knots knots{};
  if (mode == ToneFit::Quantile) {
    std::vector<double> xs(n), ys(n);
    for (std::size_t i = 0; i < n; ++i) {
      xs[i] = pairs[i].first;
      ys[i] = pairs[i].second;
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (std::size_t i = 0; i < 32; ++i) {
      const std::size_t lo = i * n / 32, hi = (i + 1) * n / 32;
      const std::size_t k = lo + (hi - lo) / 2;
      knots[i] = {static_cast<float>(xs[k]), static_cast<float>(ys[k])};
    }
  } else {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<float> medians_y(32);
    std::vector<double> bx, by;
    for (std::size_t i = 0; i < 32; ++i) {
      const std::size_t lo = i * n / 32, hi = (i + 1) * n / 32;
      if (hi <= lo) return std::nullopt;
      bx.clear();
      by.clear();
      for (std::size_t k = lo; k < hi; ++k) {
        bx.push_back(pairs[k].first);
        by.push_back(pairs[k].second);
      }
      std::sort(bx.begin(), bx.end());
      std::sort(by.begin(), by.end());
      knots[i][0] = static_cast<float>(bx[bx.size() / 2]);
      medians_y[i] = static_cast<float>(by[by.size() / 2]);
    }
    pool_adjacent_violators(medians_y);
    for (std::size_t i = 0; i < 32; ++i) knots[i][1] = medians_y[i];
  }
  return from_knots_spanning(knots);
}

std::optional<CameraTone> fit_tone_with_shadows(ToneFit mode, const std::vector<ColourPair>& strict, const Image& raw,
                                                const Image& jpeg, bool edge_test, float edge_ratio,
                                                const Render& render) {
  using namespace tone_fit_impl;
  std::vector<std::pair<double, double>> training;
  for (std::size_t i = 0; i < strict.size(); ++i) {
    if (held_out(i)) continue;
    training.emplace_back(luma(clamped(render(strict[i].raw))), luma(strict[i].jpeg));
  }
  const auto curve_a = fit_tone(mode, std::move(training));

  struct Sample {
    double m, yj;
    bool held;
  };
  std::vector<Sample> samples;
  const std::size_t count = std::min(raw.pixels.size(), jpeg.pixels.size());
  std::uint32_t clean_counter = 0, other_counter = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (edge_test) {
      if (raw.width == 0 || jpeg.width == 0) break;
      if (!flat_enough(raw, i % raw.width, i / raw.width, edge_ratio) ||
          !flat_enough(jpeg, i % jpeg.width, i / jpeg.width, edge_ratio))
        continue;
    }
    const raster::Rgb& r = raw.pixels[i];
    const raster::Rgb& j = jpeg.pixels[i];
    bool ok = true;
    for (int c = 0; c < 3; ++c)
      ok = ok && std::isfinite(r[c]) && r[c] > 0.0001f && r[c] < 1.5f && std::isfinite(j[c]) && j[c] >= 0.0f;
    if (!ok) continue;
    const float yj32 = luma_f(j);
    if (!(yj32 >= 0.0003f && yj32 < 0.85f)) continue;
    bool clean = yj32 >= 0.015f;
    for (int c = 0; c < 3; ++c) clean = clean && r[c] > 0.001f && j[c] > 0.004f && j[c] < 0.98f;
    std::uint32_t& counter = clean ? clean_counter : other_counter;
    const bool held = counter % 3 == 0;
    ++counter;
    const double m = luma(clamped(render(widen(r))));
    if (std::isfinite(m) && m > 0.0) samples.push_back({m, luma(widen(j)), held});
  }
  std::size_t dark = 0;
  std::vector<ColourPair> check;
  std::vector<const Sample*> check_samples;
  for (const Sample& s : samples) {
    if (s.yj < 0.015) {
      ++dark;
      if (s.held) {
        check.push_back({{s.m, s.m, s.m}, {s.yj, s.yj, s.yj}});
        check_samples.push_back(&s);
      }
    }
  }
  if (dark < 96 || check.size() < 32 || rank_correlation_ties(check) < 0.5) return curve_a;
  std::vector<std::pair<double, double>> refit;
  for (const Sample& s : samples)
    if (!s.held) refit.emplace_back(s.m, s.yj);
  const auto curve_b = fit_tone(mode, std::move(refit));
  if (!curve_b) return curve_a;
  if (!curve_a) return curve_b;
  auto error = [&](const CameraTone& tone) {
    double e = 0.0;
    for (const Sample* s : check_samples) {
      const double d = std::pow(static_cast<double>(tone.apply(static_cast<float>(s->m))), 1.0 / 2.2) -
                       std::pow(s->yj, 1.0 / 2.2);
      e += d * d;
    }
    return e;
  };
  const double ea = error(*curve_a), eb = error(*curve_b);
  if (pipeline::profiling())
    std::fprintf(stderr, "[profile] camera toe: %zu dark pairs, held-out error %.5f -> %.5f\n", dark, ea, eb);
  if (std::isfinite(eb) && eb < 0.99 * ea) return curve_b;
  return curve_a;
}

std::optional<CameraLook> fit_tone_only(const Image& raw, const Image& jpeg, const std::optional<PriorLook>& prior) {
  using namespace tone_fit_impl;
  for (int pass = 0; pass < 2; ++pass) {
    const bool edges = pass == 1;
    const auto lists =
        collect_pairs(raw, jpeg, edges, false, -std::numeric_limits<float>::infinity(), edges ? 3.0f : 0.0f);
    if (!lists) continue;
    const double rho = rank_correlation_ties(lists->strict);
    if (rho < 0.5) {
      if (pipeline::profiling())
        std::fprintf(stderr,
                     "[profile] camera look from a black-and-white JPEG: luminance rank correlation %.3f, not the "
                     "same picture\n",
                     rho);
      continue;
    }
    CameraLook look;
    if (prior) {
      look.matrix = prior->matrix;
      look.hue_sat = prior->hue_sat;
    }
    std::optional<HueSat> hs;
    if (look.hue_sat) hs = HueSat::make(*look.hue_sat);
    const HueSat* hsp = hs ? &*hs : nullptr;
    const Mat3 matrix = look.matrix;
    const Render render = [&](const Triple& c) { return render_colour(matrix, hsp, c); };
    const auto tone = fit_tone_with_shadows(ToneFit::Quantile, lists->strict, raw, jpeg, edges, 3.0f, render);
    if (!tone) continue;
    const ToneMap map = camera_tone_map(*tone);
    double lin0 = 0, lin1 = 0, gam0 = 0, gam1 = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < lists->strict.size(); i += 3) {
      const ColourPair& p = lists->strict[i];
      const double l0 = luma(displayed(p.raw, default_tone_map()));
      const double l1 = luma(displayed(render(p.raw), map));
      const double yj = luma(p.jpeg);
      lin0 += (l0 - yj) * (l0 - yj);
      lin1 += (l1 - yj) * (l1 - yj);
      gam0 += (gamma(l0) - gamma(yj)) * (gamma(l0) - gamma(yj));
      gam1 += (gamma(l1) - gamma(yj)) * (gamma(l1) - gamma(yj));
      ++n;
    }
    if (pipeline::profiling()) {
      const double nn = n < 2 ? 1.0 : static_cast<double>(n);
      std::fprintf(stderr,
                   "[profile] camera look from a black-and-white JPEG: holdout luminance RMS %.5f -> %.5f (%zu "
                   "pixels%s)\n",
                   std::sqrt(lin0 / nn), std::sqrt(lin1 / nn), n, edges ? ", away from edges" : "");
    }
    if (n > 0 && lin1 < 0.7 * lin0 && gam1 < 0.7 * gam0 && std::isfinite(lin1) && std::isfinite(gam1)) {
      look.tone = *tone;
      return look;
    }
  }
  return std::nullopt;
}

double rank_correlation_ties(const std::vector<ColourPair>& pairs) {
  const auto s = tone_fit_impl::rank_sums(pairs, true);
  if (!(s.aa > 0.0) || !(s.bb > 0.0)) return 0.0;
  return s.ab / std::sqrt(s.aa * s.bb);
}

double rank_correlation(const std::vector<ColourPair>& pairs) {
  const auto s = tone_fit_impl::rank_sums(pairs, false);
  if (!(s.aa > 0.0)) return 0.0;
  return s.ab / s.aa;
}

void render_through_profile(Image& proxy, const raw::profile::ProfileTables& tables, float s) {
  const auto& to = tables.to_profile;
  const auto& from = tables.from_profile;
  auto mul = [](const std::array<std::array<float, 3>, 3>& m, const raster::Rgb& v) -> raster::Rgb {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
  };
  raster::map_in_place(proxy, [&](const raster::Rgb& p) {
    raster::Rgb w = mul(to, {p[0] / s, p[1] / s, p[2] / s});
    if (tables.hue_sat) w = tables.hue_sat->apply(w);
    w = {w[0] * s, w[1] * s, w[2] * s};
    if (tables.look) w = tables.look->apply(w);
    return mul(from, w);
  });
}

std::vector<double> dng_tone_curve(const CameraTone& tone) {
  std::vector<double> out;
  out.reserve(516);
  out.push_back(0.0);
  out.push_back(0.0);
  for (int j = 0; j <= 256; ++j) {
    const float x = std::exp2(12.0f * static_cast<float>(j) / 256.0f - 12.0f);
    float y = tone.apply(x);
    if (!(y < 1.0f)) y = 1.0f;
    out.push_back(x);
    out.push_back(y);
  }
  return out;
}

}  // namespace osprane::engine::camera_preview
