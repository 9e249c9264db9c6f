#include "raw/develop/clipped_rebuild.h"

#include <cfloat>
#include <cmath>

namespace osprane::raw::highlight {
namespace {

float fmax3(float a, float b, float c) { return max_of(max_of(a, b), c); }

// 0 at or below 75 % of the threshold, 1 at the threshold.
float near_clip(float v, float t) { return smoothstep((v / t - 0.75f) * 4.0f); }

Triple blend(const Triple& from, const Triple& to, float amount) {
  return {from[0] + amount * (to[0] - from[0]), from[1] + amount * (to[1] - from[1]),
          from[2] + amount * (to[2] - from[2])};
}

}  // namespace

std::optional<Triple> rebuild(const Triple& v, const Triple& b, const Clipped& clipped, const Triple& q, float t,
                              float ymax) {
  float sum = 0.0f;
  int count = 0;
  float g = 0.0f;
  for (int c = 0; c < 3; ++c) {
    if (clipped[c] || !(q[c] > 0.001f)) continue;
    const float y = b[c] / q[c];
    sum += y;
    ++count;
    g = max_of(g, near_clip(v[c], t) * y);
  }
  if (count == 0) return std::nullopt;
  float lower = 0.0f;
  for (int c = 0; c < 3; ++c)
    if (clipped[c]) lower = max_of(lower, b[c] / max_of(q[c], 0.001f));
  const float at_clip = ymax / max_of(fmax3(q[0], q[1], q[2]), 0.001f);
  const float y = max_of(sum / static_cast<float>(count), min_of(at_clip, max_of(g, lower)));
  Triple out = b;
  for (int c = 0; c < 3; ++c)
    if (clipped[c]) out[c] = max_of(b[c], q[c] * y);
  return out;
}

float contradiction(const Triple& v, const Triple& b, const Clipped& clipped, const Triple& q, float t) {
  float lower = 0.0f;
  for (int c = 0; c < 3; ++c) lower = max_of(lower, b[c] / max_of(q[c], 0.001f));
  float upper = INFINITY;
  for (int c = 0; c < 3; ++c) {
    if (clipped[c] || !(q[c] > 0.001f)) continue;
    const float e = near_clip(v[c], t);
    if (!(e < 1.0f)) continue;
    upper = min_of(upper, (b[c] / max_of(q[c], 0.001f)) / (1.0f - e));
  }
  if (!(lower > 0.0f) || upper == 0.0f || std::isinf(upper) || upper < 0.0f) return 0.0f;
  return max_of(0.0f, std::log2(lower / upper));
}

// Flattened: the candidate rebuilds and the contradiction test are inlined
// into the one call made per clipped pixel.
[[gnu::flatten]] Triple rebuild_pixel(const Triple& v, const Clipped& clipped, const Evidence& e) {
  const Triple& m = e.multipliers;
  const Triple& n = e.neutral;
  const float t = e.threshold;
  const Triple b = {m[0] * v[0], m[1] * v[1], m[2] * v[2]};
  const float ymax = t * max_of(0.0f, fmax3(m[0], m[1], m[2]));
  auto near = [&](int c) { return near_clip(v[c], t); };

  // The pyramid's chromaticity and how well sources cover it.
  const Triple q = {e.chroma[0], (1.0f - e.chroma[0]) - e.chroma[1], e.chroma[1]};
  float w = std::clamp(e.chroma[2], 0.0f, 1.0f);
  float rim_sum = 0.0f;
  if (e.rim) rim_sum = ((*e.rim)[0] + (*e.rim)[1]) + (*e.rim)[2];
  const bool rim_usable = e.rim && rim_sum > 1e-6f;

  // A pyramid colour the pixel contradicts loses coverage, but only as far
  // as the rim colour disagrees with it too.
  if (w > 0.0f) {
    float d = contradiction(v, b, clipped, q, t);
    if (d > 0.15f) {
      float disagreement = 0.0f;
      if (rim_usable) {
        Triple rho, qf;
        for (int c = 0; c < 3; ++c) {
          rho[c] = max_of((*e.rim)[c] / rim_sum, 1e-6f);
          qf[c] = max_of(q[c], 1e-6f);
        }
        disagreement = fmax3(std::fabs(std::log2((qf[1] / qf[0]) / (rho[1] / rho[0]))),
                             std::fabs(std::log2((qf[2] / qf[0]) / (rho[2] / rho[0]))),
                             std::fabs(std::log2((qf[2] / qf[1]) / (rho[2] / rho[1]))));
      }
      d = min_of(d, disagreement);
    }
    w = w * (1.0f - smoothstep((d - 0.15f) * 4.0f));
  }

  // How far the pixel lies from the rim colour.
  std::optional<Triple> rim_result;
  float a = 0.0f;
  if (e.rim) {
    Triple dev;
    for (int c = 0; c < 3; ++c) {
      const float x = max_of(b[c], 1e-12f);
      const float r = max_of((*e.rim)[c], 1e-12f);
      if (x >= r) {
        dev[c] = x / r;
      } else if (clipped[c]) {
        dev[c] = 1.0f;
      } else {
        const float ec = near(c);
        dev[c] = ec >= 1.0f ? 1.0f : ec > 0.0f ? std::pow(r / x, 1.0f - ec) : r / x;
      }
    }
    const float j = std::log2(max_of(fmax3(dev[0], dev[1], dev[2]), 1.0f));
    if (rim_usable) {
      a = smoothstep((min_of(j, 64.0f) - 0.03f) / 0.2f);
      if (a < 1.0f) {
        const Triple shares = {(*e.rim)[0] / rim_sum, (*e.rim)[1] / rim_sum, (*e.rim)[2] / rim_sum};
        rim_result = rebuild(v, b, clipped, shares, t, ymax);
      }
    }
  }

  std::optional<Triple> pyramid;
  if (w > 0.0f) {
    if (const auto p = rebuild(v, b, clipped, q, t, ymax)) pyramid = rim_result ? blend(*rim_result, *p, a) : *p;
  }

  Triple res;
  std::optional<Triple> neutral_result;
  if (w < 1.0f) neutral_result = rebuild(v, b, clipped, e.neutral_shares, t, ymax);
  if (neutral_result) {
    res = rim_result ? blend(*rim_result, *neutral_result, a) : *neutral_result;
    if (pyramid) res = blend(res, *pyramid, w);
  } else if (pyramid) {
    res = *pyramid;
  } else {
    const float level = max_of(max_of(0.0f, fmax3(b[0], b[1], b[2])), ymax);
    res = {n[0] * level, n[1] * level, n[2] * level};
  }

  // Pull toward neutral a rebuild that needed a large boost compared with
  // the headroom of the unclipped channels.
  float boost = 0.0f;
  float darkest = FLT_MAX;
  for (int c = 0; c < 3; ++c) {
    if (clipped[c]) {
      boost = max_of(boost, max_of(0.0f, std::log2(max_of(res[c] / max_of(b[c], 1e-9f), 1.0f))));
    } else {
      darkest = min_of(darkest, v[c]);
    }
  }
  const float headroom = std::log2(t / max_of(darkest, 1e-6f));
  const float h = boost > 0.0f && darkest < t ? boost / (max_of(headroom, 0.0f) + boost) : 0.0f;
  const Triple rho = {res[0] / n[0], res[1] / n[1], res[2] / n[2]};
  const float most = fmax3(rho[0], rho[1], rho[2]);
  const float least = min_of(min_of(rho[0], rho[1]), rho[2]);
  const float s = most > 0.0f && std::isfinite(most) ? 1.0f - max_of(least, 0.0f) / most : 1.0f;
  const float j = 0.5f * smoothstep((s - 0.2f) / 0.2f);
  const float tau = smoothstep((h - j) / 0.5f);
  if (tau > 0.0f) {
    const float mean = ((res[0] + res[1]) + res[2]) / ((n[0] + n[1]) + n[2]);
    const float top = max_of(max_of(ymax, fmax3(b[0], b[1], b[2])), 0.0f);
    const float k = smoothstep((h - 0.5f) * 2.0f);
    const float target = mean + (top - mean) * k;
    for (int c = 0; c < 3; ++c) res[c] = res[c] + tau * (n[c] * target - res[c]);
  }
  return {res[0] / m[0], res[1] / m[1], res[2] / m[2]};
}

}  // namespace osprane::raw::highlight
