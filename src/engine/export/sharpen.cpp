#include "engine/export/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace osprane::engine::exporting {

std::optional<SharpenStrength> sharpen_strength(SharpenFor medium, SharpenAmount amount) {
  SharpenStrength s;
  switch (medium) {
    case SharpenFor::None: return std::nullopt;
    case SharpenFor::Screen: s = {1, 0.35f}; break;
    case SharpenFor::Matte: s = {2, 0.6f}; break;
    case SharpenFor::Glossy: s = {1, 0.5f}; break;
  }
  float factor = 1.0f;
  switch (amount) {
    case SharpenAmount::Low: factor = 0.6f; break;
    case SharpenAmount::Standard: factor = 1.0f; break;
    case SharpenAmount::High: factor = 1.5f; break;
  }
  s.amount *= factor;
  return s;
}

std::optional<std::vector<float>> unsharp(std::size_t width, std::size_t height, std::span<const float> rgb,
                                          SharpenFor medium, SharpenAmount amount) {
  const auto strength = sharpen_strength(medium, amount);
  if (!strength) return std::nullopt;
  if (width < 3 || height < 3) return std::nullopt;
  const std::size_t n = width * height * 3;
  if (rgb.size() < n) return std::nullopt;
  const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(strength->radius);
  const float taps = static_cast<float>(2 * r + 1);
  const auto w = static_cast<std::ptrdiff_t>(width);
  const auto h = static_cast<std::ptrdiff_t>(height);

  // Horizontal box, edge pixels repeated.
  std::vector<float> across(n);
  for (std::ptrdiff_t y = 0; y < h; ++y) {
    const float* row = rgb.data() + y * w * 3;
    float* out = across.data() + y * w * 3;
    for (std::ptrdiff_t x = 0; x < w; ++x) {
      float s0 = 0, s1 = 0, s2 = 0;
      for (std::ptrdiff_t k = -r; k <= r; ++k) {
        const std::ptrdiff_t xx = std::clamp<std::ptrdiff_t>(x + k, 0, w - 1);
        s0 += row[xx * 3];
        s1 += row[xx * 3 + 1];
        s2 += row[xx * 3 + 2];
      }
      out[x * 3] = s0 / taps;
      out[x * 3 + 1] = s1 / taps;
      out[x * 3 + 2] = s2 / taps;
    }
  }
  // Vertical box over that, then the mask.
  std::vector<float> result(n);
  const std::size_t stride = width * 3;
  for (std::ptrdiff_t y = 0; y < h; ++y) {
    float* out = result.data() + y * stride;
    const float* src = rgb.data() + y * stride;
    for (std::size_t i = 0; i < stride; ++i) {
      float sum = 0;
      for (std::ptrdiff_t k = -r; k <= r; ++k) {
        const std::ptrdiff_t yy = std::clamp<std::ptrdiff_t>(y + k, 0, h - 1);
        sum += across[static_cast<std::size_t>(yy) * stride + i];
      }
      const float v = src[i];
      out[i] = v + (v - sum / taps) * strength->amount;
    }
  }
  return result;
}

void output_sharpen(raster::Image<raster::Rgba8>& image, SharpenFor medium, SharpenAmount amount) {
  if (medium == SharpenFor::None) return;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<float> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& p = image.pixels[i];
    rgb[i * 3] = p[0];
    rgb[i * 3 + 1] = p[1];
    rgb[i * 3 + 2] = p[2];
  }
  auto sharpened = unsharp(image.width, image.height, rgb, medium, amount);
  if (!sharpened) return;
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); };
  for (std::size_t i = 0; i < count; ++i) {
    auto& p = image.pixels[i];
    p[0] = byte((*sharpened)[i * 3]);
    p[1] = byte((*sharpened)[i * 3 + 1]);
    p[2] = byte((*sharpened)[i * 3 + 2]);
  }
}

void output_sharpen_deep(pipeline::output::DeepImage& image, SharpenFor medium, SharpenAmount amount) {
  if (medium == SharpenFor::None) return;
  const std::size_t n = static_cast<std::size_t>(image.width * image.height * 3);
  if (auto* f = std::get_if<pipeline::output::DeepImage::F32>(&image.samples)) {
    if (f->size() < n) return;
    auto sharpened = unsharp(image.width, image.height, std::span<const float>(f->data(), n), medium, amount);
    if (!sharpened) return;
    for (std::size_t i = 0; i < n; ++i) (*f)[i] = std::max((*sharpened)[i], 0.0f);
    return;
  }
  auto& u = std::get<pipeline::output::DeepImage::U16>(image.samples);
  if (u.size() < n) return;
  std::vector<float> rgb(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(n));
  auto sharpened = unsharp(image.width, image.height, rgb, medium, amount);
  if (!sharpened) return;
  for (std::size_t i = 0; i < n; ++i)
    u[i] = static_cast<std::uint16_t>(std::clamp(std::round((*sharpened)[i]), 0.0f, 65535.0f));
}

}  // namespace osprane::engine::exporting
