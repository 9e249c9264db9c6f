#pragma once
// The linear colour triple the scene painters work in, with the few
// per-channel operations they need, each a single float operation per
// channel so that results are reproducible.

namespace osprane::scenes {

struct Rgb {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  friend bool operator==(Rgb const&, Rgb const&) = default;
};

constexpr Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
constexpr Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
constexpr Rgb operator*(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
constexpr Rgb operator*(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
constexpr Rgb& operator+=(Rgb& a, Rgb b) { return a = a + b; }

// a + (b - a) t per channel.
constexpr Rgb mix(Rgb a, Rgb b, float t) { return a + (b - a) * t; }

// An 8-bit sRGB colour decoded to linear values.
Rgb srgb8(int r, int g, int b);

}  // namespace osprane::scenes
