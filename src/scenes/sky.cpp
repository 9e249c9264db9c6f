#include "scenes/sky.h"

#include <algorithm>
#include <cmath>

#include "scenes/noise.h"

namespace osprane::scenes {

Rgb srgb8(int r, int g, int b) {
  auto decode = [](int c) {
    float const x = static_cast<float>(c) / 255.0f;
    return x < 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
  };
  return {decode(r), decode(g), decode(b)};
}

namespace paint {

void sky(Rgb& out, std::uint32_t seed, SkyParams const& p, float u, float v) {
  using noise::fbm;
  using noise::smoothstep;
  float const t = std::clamp((p.horizon_y - v) / p.horizon_y, 0.0f, 1.0f);
  Rgb colour = p.horizon + (p.zenith - p.horizon) * std::pow(t, 0.55f);

  float const dx = u - p.sun_x;
  float const dy = v - p.sun_y;
  float const d = std::sqrt(dx * dx + dy * dy);
  float const g = (0.9f * std::exp(-9.0f * d) + 0.35f * std::exp(-2.6f * d)) * p.glow;
  colour += p.sun * g;

  if (p.disc > 0.0f) {
    float const s = smoothstep(0.028f, 0.0224f, d);
    colour = colour + (p.sun * p.disc - colour) * s;
  }

  if (p.clouds > 0.0f) {
    // At and below the horizon the first factor is 0: the cloud noise
    // would be multiplied away, so it is not evaluated.
    float const above = smoothstep(0.0f, 0.12f, t);
    if (above > 0.0f) {
      float const m = fbm(seed ^ 0xC10Du, 1.7f * u + 3.0f, 5.5f * v, 6) * 0.5f + 0.5f;
      float const w = above * smoothstep(1.0f - p.clouds, 1.25f - p.clouds, m);
      if (w > 0.0f) {
        float const shade = fbm(seed ^ 0xED9Eu, 6.0f * u, 14.0f * v, 3) * 0.5f + 0.5f;
        float const lit = 2.5f * std::exp(-2.2f * d) + 0.35f * shade;
        float const body = 0.55f + 0.3f * shade;
        float const k = std::min(p.glow, 1.2f) * lit * 0.5f;
        Rgb const cloud = p.cloud * body + p.sun * k;
        colour = colour + (cloud - colour) * (0.92f * w);
      }
    }
  }

  // Stars fade towards the horizon through sqrt(t) and vanish at it.
  if (p.stars > 0.0f && t > 0.0f) {
    std::int32_t const gx = noise::saturate_i32(std::trunc(u * 900.0f));
    std::int32_t const gy = noise::saturate_i32(std::trunc(v * 900.0f));
    float const r1 = noise::hash01(seed ^ 0x5A5Au, gx, gy);
    if (r1 > 0.9965f) {
      float const b = (r1 - 0.9965f) / 0.0035f;
      // A fixed seed: a star cell has the same tint in every scene.
      float const r2 = noise::hash01(99u, gx, gy);
      float const brightness = p.stars * (b * b) * 1.6f * std::sqrt(t);
      Rgb const tint = mix({0.8f, 0.85f, 1.0f}, {1.0f, 0.9f, 0.75f}, r2);
      colour += tint * brightness;
    }
  }
  out = colour;
}

}  // namespace paint
}  // namespace osprane::scenes
