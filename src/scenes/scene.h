#pragma once
// The demo library's 24 procedural pictures: the scene table, the record
// handed to the demo library, and the rendering of a scene at a size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "raster/image.h"

namespace osprane::scenes {

// The painter of a scene.
enum class SceneKind : std::uint8_t {
  AlpineDawn = 0,
  Dunes = 1,
  SeaSunset = 2,
  Aurora = 3,
  ForestFog = 4,
  LavenderField = 5,
  FlowerMacro = 6,
  Canyon = 7,
  Lagoon = 8,
  AlpineBlueHour = 9,
};

struct Scene {
  std::string title;
  std::string captured;  // 2026-MM-DDThh:mm:00
  std::vector<std::string_view> keywords;
  std::string_view camera;
  std::string_view lens;
  std::string_view shutter;
  std::string_view place;
  float focal_length = 0.0f;  // millimetres
  float f_number = 0.0f;
  std::uint32_t iso = 0;
  std::uint32_t number = 0;  // position in the table from 1
  std::uint32_t seed = 0;
  std::uint32_t width = 0;   // nominal size
  std::uint32_t height = 0;
  SceneKind kind = SceneKind::AlpineDawn;

  // Linear Rec.2020 pixels at the largest size keeping the aspect ratio
  // whose longer side is at most max_side and at most the nominal one;
  // rows spread over the shared worker pool.
  raster::Image<raster::Rgb> render_fit(std::size_t max_side) const;
  // The same pixels computed on the calling thread, for callers that must
  // not wait on the pool.
  raster::Image<raster::Rgb> render_fit_serial(std::size_t max_side) const;
};

struct FitSize {
  std::size_t width = 0;
  std::size_t height = 0;
  friend bool operator==(FitSize, FitSize) = default;
};
// The picture size render_fit paints for a max side.
FitSize fit_size(Scene const& scene, std::size_t max_side);

// Samples per pixel along each axis: 2 for thumbnail-sized pictures, else 1.
int supersampling(std::size_t width, std::size_t height);

// The 24 scenes in table order, a fresh list on each call.
std::vector<Scene> demo_library();

namespace paint {

// Paints a picture of the kind and seed at the size; an empty picture when
// either side is 0.
raster::Image<raster::Rgb> render_rows(SceneKind kind, std::uint32_t seed, std::size_t width, std::size_t height,
                                       bool parallel);

}  // namespace paint
}  // namespace osprane::scenes
