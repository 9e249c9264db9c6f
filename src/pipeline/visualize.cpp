#include "pipeline/visualize.h"

#include <algorithm>
#include <cmath>

#include "color/perceptual.h"
#include "color/spaces.h"
#include "color/transfer.h"
#include "pipeline/colorops.h"
#include "pipeline/plan.h"
#include "raster/blur.h"

namespace osprane::pipeline::visualize {

using raster::Image;
using raster::Rgba8;

namespace {

std::uint8_t to8(float v) {
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(std::round(v), 255.0f));
}

float luma709(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

bool same_size(const Alpha& a, const Image<Rgba8>& p) {
  return a.width == p.width && a.height == p.height && a.pixels.size() >= p.pixels.size();
}

}  // namespace

void adjust_settings(const Overlay& overlay, develop::settings::SettingsView& settings) {
  const auto* pc = overlay.as<Overlay::PointColor>();
  if (!pc || pc->point_index >= settings->point_colors.size()) return;
  const auto& p = settings->point_colors[pc->point_index];
  if (p.hue_shift == 0.0 && p.sat_shift == 0.0 && p.lum_shift == 0.0 && p.variance == 0.0) return;
  develop::settings::DevelopSettings owned = *settings;
  auto& q = owned.point_colors[pc->point_index];
  q.hue_shift = q.sat_shift = q.lum_shift = q.variance = 0.0;
  settings = develop::settings::SettingsView(std::move(owned));
}

void point_color_range(Image<Rgba8>& picture, const develop::settings::PointColor& point) {
  const colorops::PointColorSample k = colorops::PointColorSample::from(point);
  const color::Mat3F m = color::SRGB.to_space(color::REC2020).to_f32();
  std::array<float, 256> decode{};
  for (int v = 0; v < 256; ++v) {
    decode[static_cast<std::size_t>(v)] = color::srgb_decode(static_cast<float>(v) / 255.0f);
  }
  const color::OkMats& mats = color::mats();
  raster::par_rows(picture.pixels, picture.width, [&](std::size_t, std::span<Rgba8> row) {
    for (Rgba8& px : row) {
      const auto lin = color::apply_float(m, {decode[px[0]], decode[px[1]], decode[px[2]]});
      const auto lab = color::to_oklab(mats, lin);
      const float c = std::hypot(lab[1], lab[2]), h = std::atan2(lab[2], lab[1]);
      const float w = k.weight(lab[0], c, h);
      const float r = px[0], g = px[1], b = px[2];
      const float y = luma709(r, g, b);
      px[0] = to8(y + (r - y) * w);
      px[1] = to8(y + (g - y) * w);
      px[2] = to8(y + (b - y) * w);
    }
  });
}

void spots(Image<Rgba8>& picture, std::uint8_t sensitivity, double scale) {
  if (picture.width == 0 || picture.height == 0) return;
  Image<float> luma{raster::PixelList<float>::uninitialized(picture.pixel_count()), picture.width, picture.height};
  for (std::size_t i = 0; i < luma.pixels.size(); ++i) {
    const Rgba8& p = picture.pixels[i];
    luma.pixels[i] = luma709(p[0], p[1], p[2]) / 255.0f;
  }
  const auto sigma = static_cast<float>(std::max(0.006 * scale, 0.8));
  const Image<float> blurred = raster::gaussian(luma, sigma);
  const float s = 1.0f - static_cast<float>(std::min<int>(sensitivity, 100)) / 100.0f;
  const float t = 0.2f * s * s + 0.01f;
  for (std::size_t i = 0; i < luma.pixels.size(); ++i) {
    const bool edge = std::fabs(luma.pixels[i] - blurred.pixels[i]) > t;
    picture.pixels[i] = edge ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 0, 255};
  }
}

void mask_view(Image<Rgba8>& picture, const Alpha& mask, const std::array<std::uint8_t, 3>& rgb,
               std::uint8_t opacity, MaskView view) {
  const float o = static_cast<float>(std::min<int>(opacity, 100)) / 100.0f;
  const std::array<float, 3> colour{rgb[0] * 1.0f, rgb[1] * 1.0f, rgb[2] * 1.0f};
  const std::size_t w = picture.width;
  raster::par_rows(picture.pixels, w, [&](std::size_t y, std::span<Rgba8> row) {
    const float* mrow = mask.pixels.data() + y * w;
    for (std::size_t x = 0; x < row.size(); ++x) {
      Rgba8& px = row[x];
      const float m = std::clamp(mrow[x], 0.0f, 1.0f);
      std::array<float, 3> c{px[0] * 1.0f, px[1] * 1.0f, px[2] * 1.0f};
      switch (view) {
        case MaskView::ColorOnBw: {
          const float grey = luma709(c[0], c[1], c[2]);
          c = {grey, grey, grey};
          [[fallthrough]];
        }
        case MaskView::Color:
          for (int k = 0; k < 3; ++k) c[k] = c[k] + (colour[k] - c[k]) * m * o;
          break;
        case MaskView::ImageOnBlack:
          for (float& v : c) v = v * m;
          break;
        case MaskView::ImageOnWhite:
          for (float& v : c) v = v * m + (1.0f - m) * 255.0f;
          break;
        case MaskView::WhiteOnBlack:
          c.fill(m * 255.0f);
          break;
      }
      px = {to8(c[0]), to8(c[1]), to8(c[2]), 255};
    }
  });
}

void hdr_range(Image<Rgba8>& picture, std::span<const float> hdr, const std::array<float, 3>& luma) {
  static constexpr std::array<std::array<float, 3>, 4> kBands = {
      {{255, 214, 92}, {255, 150, 40}, {235, 64, 52}, {214, 60, 210}}};
  const std::size_t w = picture.width;
  if (hdr.size() < picture.pixels.size() * 3) return;
  raster::par_rows(picture.pixels, w, [&](std::size_t y, std::span<Rgba8> row) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const float* h = hdr.data() + (y * w + x) * 3;
      const float b = luma[0] * h[0] + luma[1] * h[1] + luma[2] * h[2];
      Rgba8& px = row[x];
      const float g = 0.55f * luma709(px[0], px[1], px[2]);
      if (!(b > 1.0f)) {
        px[0] = px[1] = px[2] = to8(g);
        continue;
      }
      const auto band = static_cast<std::size_t>(std::min(std::floor(std::log2(b)), 3.0f));
      for (int k = 0; k < 3; ++k) px[k] = to8(0.75f * kBands[band][k] + 0.25f * g);
    }
  });
}

void apply(Image<Rgba8>& picture, const Overlay& overlay, const Plan& plan, const Alpha* alpha,
           const std::vector<Alpha>* alphas) {
  const auto& settings = *plan.settings;
  if (const auto* pc = overlay.as<Overlay::PointColor>()) {
    if (pc->point_index < settings.point_colors.size())
      point_color_range(picture, settings.point_colors[pc->point_index]);
  } else if (const auto* sp = overlay.as<Overlay::Spots>()) {
    spots(picture, sp->sensitivity, plan.scale);
  } else if (const auto* m = overlay.as<Overlay::Mask>()) {
    if (alpha && same_size(*alpha, picture)) mask_view(picture, *alpha, m->rgb, m->overlay_opacity, m->view_mode);
  } else if (const auto* all = overlay.as<Overlay::AllMasks>()) {
    if (!alphas) return;
    std::optional<Alpha> combined;
    for (const Alpha& a : *alphas) {
      if (!same_size(a, picture)) continue;
      if (!combined) {
        combined = a;
        continue;
      }
      // A NaN in a later alpha keeps the value so far.
      for (std::size_t i = 0; i < combined->pixels.size(); ++i)
        combined->pixels[i] = std::fmax(combined->pixels[i], a.pixels[i]);
    }
    if (combined) mask_view(picture, *combined, all->rgb, all->overlay_opacity, all->view_mode);
  }
}

}  // namespace osprane::pipeline::visualize
