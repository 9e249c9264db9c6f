#include "scenes/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/parallel.h"
#include "color/spaces.h"
#include "scenes/alpine.h"
#include "scenes/aurora.h"
#include "scenes/coast.h"
#include "scenes/desert.h"
#include "scenes/fields.h"
#include "scenes/flower.h"

namespace osprane::scenes {

namespace {

struct Def {
  std::string_view title;
  std::string_view place;
  std::array<std::string_view, 3> keywords;
  std::uint32_t seed;
  SceneKind kind;
  bool portrait;
};

using K = SceneKind;
constexpr std::array<Def, 24> scene_table{{
    {"Lake at first light", "Dolomites", {"mountains", "lake", "sunrise"}, 11, K::AlpineDawn, false},
    {"Dune ridges", "Namib", {"desert", "dunes"}, 7, K::Dunes, false},
    {"Last light over the sea", "Big Sur", {"ocean", "sunset"}, 3, K::SeaSunset, false},
    {"Aurora over the ridge", "Lofoten", {"night", "aurora", "stars"}, 21, K::Aurora, false},
    {"Morning fog", "Black Forest", {"forest", "fog"}, 5, K::ForestFog, false},
    {"Lavender rows", "Valensole", {"fields", "lavender", "summer"}, 9, K::LavenderField, false},
    {"Cosmos bloom", "Home garden", {"flower", "macro", "bokeh"}, 13, K::FlowerMacro, true},
    {"Canyon walls", "Utah", {"canyon", "rock"}, 17, K::Canyon, false},
    {"Lagoon", "Maldives", {"beach", "tropical"}, 19, K::Lagoon, false},
    {"Blue hour peaks", "Patagonia", {"mountains", "blue hour"}, 23, K::AlpineBlueHour, false},
    {"Still water", "Banff", {"mountains", "lake"}, 41, K::AlpineDawn, false},
    {"Golden horizon", "Algarve", {"ocean", "sunset"}, 44, K::SeaSunset, false},
    {"Afternoon sand", "Sahara", {"desert"}, 57, K::Dunes, true},
    {"Green curtains", "Yukon", {"night", "aurora"}, 60, K::Aurora, false},
    {"Pink petals", "Home garden", {"flower", "macro"}, 71, K::FlowerMacro, false},
    {"Valley haze", "Oregon", {"forest", "fog"}, 73, K::ForestFog, false},
    {"Red layers", "Arizona", {"canyon"}, 79, K::Canyon, true},
    {"Turquoise shallows", "Bahamas", {"beach"}, 83, K::Lagoon, false},
    {"Evening fields", "Provence", {"fields"}, 89, K::LavenderField, false},
    {"Cold summit", "Alps", {"mountains", "snow"}, 97, K::AlpineBlueHour, false},
    {"Alpenglow", "Zermatt", {"mountains"}, 101, K::AlpineDawn, true},
    {"Calm sea", "Crete", {"ocean"}, 107, K::SeaSunset, false},
    {"Violet bloom", "Kew", {"flower"}, 113, K::FlowerMacro, false},
    {"Wind lines", "Death Valley", {"desert"}, 127, K::Dunes, false},
}};

struct Optics {
  std::string_view camera;
  std::string_view lens;
  float focal_length;
};
constexpr std::array<Optics, 3> optics{{{"Synthetic S1", "24-70mm f/2.8", 35.0f},
                                        {"Synthetic S1", "70-200mm f/4", 135.0f},
                                        {"Synthetic X2", "16-35mm f/4", 18.0f}}};
constexpr std::array<float, 4> f_numbers{2.8f, 8.0f, 11.0f, 4.0f};
constexpr std::array<std::uint32_t, 4> isos{100, 200, 64, 100};
constexpr std::array<std::string_view, 4> shutters{"1/250", "1/500", "1/125", "1/1000"};

Scene make_scene(Def const& def, std::size_t n) {
  Scene s;
  s.title = std::string(def.title);
  for (std::string_view k : def.keywords)
    if (!k.empty()) s.keywords.push_back(k);
  s.place = def.place;
  if (def.kind == K::FlowerMacro) {
    s.camera = "Synthetic X2";
    s.lens = "90mm f/2.8 Macro";
    s.focal_length = 90.0f;
  } else {
    s.camera = optics[n % 3].camera;
    s.lens = optics[n % 3].lens;
    s.focal_length = optics[n % 3].focal_length;
  }
  s.f_number = f_numbers[n % 4];
  s.iso = def.kind == K::Aurora ? 3200 : def.kind == K::AlpineBlueHour ? 400 : isos[n % 4];
  s.shutter = def.kind == K::Aurora           ? "8"
              : def.kind == K::AlpineBlueHour ? "1/4"
              : def.kind == K::ForestFog      ? "1/60"
                                              : shutters[n % 4];
  char text[32];
  std::snprintf(text, sizeof text, "2026-%02zu-%02zuT%02zu:%02zu:00", n % 7 + 3, (5 * n) % 27 + 1,
                (3 * n) % 15 + 5, (17 * n) % 60);
  s.captured = text;
  s.number = static_cast<std::uint32_t>(n + 1);
  s.seed = def.seed;
  s.kind = def.kind;
  s.width = def.portrait ? 4000 : 6000;
  s.height = def.portrait ? 6000 : 4000;
  return s;
}

void paint_point(Rgb& out, SceneKind kind, PaintContext ctx, float u, float v) {
  switch (kind) {
    case K::AlpineDawn: return paint::alpine(out, ctx, false, u, v);
    case K::AlpineBlueHour: return paint::alpine(out, ctx, true, u, v);
    case K::Dunes: return paint::dunes(out, ctx, u, v);
    case K::SeaSunset: return paint::sea_sunset(out, ctx, u, v);
    case K::Aurora: return paint::aurora_night(out, ctx, u, v);
    case K::ForestFog: return paint::forest_fog(out, ctx, u, v);
    case K::LavenderField: return paint::lavender_field(out, ctx, u, v);
    case K::FlowerMacro: return paint::flower_macro(out, ctx, u, v);
    case K::Canyon: return paint::canyon(out, ctx, u, v);
    case K::Lagoon: return paint::lagoon(out, ctx, u, v);
  }
  out = {};
}

float non_negative(float x) { return x > 0.0f ? x : 0.0f; }  // not-a-number becomes 0

}  // namespace

FitSize fit_size(Scene const& scene, std::size_t max_side) {
  float const aspect = static_cast<float>(scene.width) / static_cast<float>(scene.height);
  std::size_t const longer = std::max<std::size_t>(std::max(scene.width, scene.height), 1);
  std::size_t const side = std::min(longer, max_side);
  auto const fside = static_cast<float>(side);
  FitSize size;
  if (aspect >= 1.0f) {
    size = {side, static_cast<std::size_t>(std::round(fside / aspect))};
  } else {
    size = {static_cast<std::size_t>(std::round(aspect * fside)), side};
  }
  size.width = std::max<std::size_t>(size.width, 1);
  size.height = std::max<std::size_t>(size.height, 1);
  return size;
}

int supersampling(std::size_t width, std::size_t height) { return width * height <= 300000 ? 2 : 1; }

raster::Image<raster::Rgb> Scene::render_fit(std::size_t max_side) const {
  FitSize const size = fit_size(*this, max_side);
  return paint::render_rows(kind, seed, size.width, size.height, true);
}

raster::Image<raster::Rgb> Scene::render_fit_serial(std::size_t max_side) const {
  FitSize const size = fit_size(*this, max_side);
  return paint::render_rows(kind, seed, size.width, size.height, false);
}

std::vector<Scene> demo_library() {
  std::vector<Scene> scenes;
  scenes.reserve(scene_table.size());
  for (std::size_t n = 0; n < scene_table.size(); ++n) scenes.push_back(make_scene(scene_table[n], n));
  return scenes;
}

namespace paint {

raster::Image<raster::Rgb> render_rows(SceneKind kind, std::uint32_t seed, std::size_t width, std::size_t height,
                                       bool parallel) {
  raster::Image<raster::Rgb> image;
  if (width == 0 || height == 0) return image;
  image.width = width;
  image.height = height;
  image.pixels = raster::PixelList<raster::Rgb>(image.pixel_count());
  float const aspect = static_cast<float>(width) / static_cast<float>(height);
  int const s = supersampling(width, height);
  auto const fs = static_cast<float>(s);
  float const norm = 1.0f / (fs * fs);
  auto const m = color::SRGB.to_space(color::REC2020).to_f32();
  PaintContext const ctx{seed, aspect};
  auto const fw = static_cast<float>(width), fh = static_cast<float>(height);
  auto kernel = [&](std::size_t y, std::span<raster::Rgb> row) {
    auto const fy = static_cast<float>(y);
    for (std::size_t x = 0; x < row.size(); ++x) {
      auto const fx = static_cast<float>(x);
      Rgb sum;
      for (int j = 0; j < s; ++j) {
        for (int i = 0; i < s; ++i) {
          float const u = ((static_cast<float>(i) + 0.5f) / fs + fx) / fw * aspect;
          float const v = ((static_cast<float>(j) + 0.5f) / fs + fy) / fh;
          Rgb sample;
          paint_point(sample, kind, ctx, u, v);
          sum += sample;
        }
      }
      Rgb const c = sum * norm;
      for (std::size_t k = 0; k < 3; ++k)
        row[x][k] = non_negative(m[k][0] * c.r + m[k][1] * c.g + m[k][2] * c.b);
    }
  };
  std::span<raster::Rgb> pixels(image.pixels.data(), image.pixels.size());
  if (parallel) {
    base::par_rows(pixels, width, kernel);
  } else {
    for (std::size_t y = 0; y < height; ++y) kernel(y, pixels.subspan(y * width, width));
  }
  return image;
}

}  // namespace paint
}  // namespace osprane::scenes
