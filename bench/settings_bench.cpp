// Develop-settings hot paths: the settings hash, computed for every render
// request and preview lookup (it should stay in microseconds), and reading
// a record from a JSON value, as merges and preset application do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "develop/settings.h"
#include "develop/settings_json.h"
#include "json/value.h"

namespace {

using osprane::develop::settings::BrushStroke;
using osprane::develop::settings::Mask;
using osprane::develop::settings::MaskComponent;
using osprane::develop::settings::MaskShape;
using osprane::develop::settings::DevelopSettings;

// An edited photo: a few sections changed, a tone curve, two point colours.
DevelopSettings typical() {
  DevelopSettings s = DevelopSettings::for_raw(5350.0, 7.0);
  s.light.exposure = 0.35;
  s.light.contrast = 12.0;
  s.light.highlights = -40.0;
  s.light.shadows = 25.0;
  s.curve.master = {{0.0, 0.0}, {0.25, 0.22}, {0.75, 0.8}, {1.0, 1.0}};
  s.color.vibrance = 15.0;
  s.point_colors.resize(2);
  s.point_colors[0].hue_shift = -8.0;
  s.grading.highlights = {45.0, 12.0, 0.0};
  s.effects.clarity = 10.0;
  s.vignette.amount = -12.0;
  s.crop.geometry.angle = 1.25;
  return s;
}

// The same photo with 40 local adjustments: brushes with pressure, linear
// and radial gradients.
DevelopSettings many_masks() {
  DevelopSettings s = typical();
  for (std::uint32_t i = 0; i < 40; ++i) {
    Mask m;
    m.id = i + 1;
    m.name = "Mask " + std::to_string(i + 1);
    m.adjust.exposure = 0.1 * i;
    m.adjust.clarity = 5.0;
    MaskComponent brush;
    BrushStroke stroke;
    for (int k = 0; k < 24; ++k) {
      stroke.points.push_back({0.1 + 0.01 * k, 0.3 + 0.005 * k});
      stroke.pressure.push_back(0.5f + 0.01f * static_cast<float>(k));
    }
    brush.shape = MaskShape(MaskShape::Brush{{stroke, stroke}});
    MaskComponent linear;
    linear.shape = MaskShape(osprane::develop::settings::mask_kind::Linear{{0.0, 0.2}, {0.0, 0.6}});
    m.components = {brush, linear};
    s.masks.push_back(std::move(m));
  }
  return s;
}

void BM_Hash64(benchmark::State& state, DevelopSettings (*make)()) {
  const DevelopSettings s = make();
  for (auto _ : state) benchmark::DoNotOptimize(s.hash64());
  state.counters["text_bytes"] = static_cast<double>(s.to_json_text().size());
}

void BM_FromJson(benchmark::State& state, DevelopSettings (*make)()) {
  const osprane::json::Value v = make().to_json();
  for (auto _ : state) {
    auto r = DevelopSettings::from_json(v);
    benchmark::DoNotOptimize(r);
  }
}

void BM_ReadJsonText(benchmark::State& state, DevelopSettings (*make)()) {
  const std::string text = make().to_json_text();
  for (auto _ : state) {
    auto r = DevelopSettings::read_json_text(text);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK_CAPTURE(BM_Hash64, typical, typical)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Hash64, many_masks, many_masks)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FromJson, typical, typical)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FromJson, many_masks, many_masks)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadJsonText, typical, typical)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadJsonText, many_masks, many_masks)->Unit(benchmark::kMicrosecond);

}  // namespace
