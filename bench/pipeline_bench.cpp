// Hot paths of the pipeline's geometry stages on a 24 MP photo (6000 x 4000).
// bench/pipeline_compare.sh runs BM_FrameSampleWarped next to libvips.
#include <benchmark/benchmark.h>

#include <random>

#include "develop/settings.h"
#include "pipeline/geometry.h"
#include "pipeline/analysis/lateral_ca.h"
#include "pipeline/analysis/upright.h"
#include "raster/image.h"

namespace {

using namespace osprane;
using raster::Image;
using raster::Rgb;

constexpr std::size_t W = 6000;
constexpr std::size_t H = 4000;
constexpr std::size_t OUT_W = 2048;
constexpr std::size_t OUT_H = 1365;

const Image<Rgb>& photo() {
  static const Image<Rgb> image = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(0.0f, 0.05f);
    return raster::from_fn(W, H, [&](std::size_t x, std::size_t y) {
      const float base = float(x) / float(W) * 0.8f + float(y) / float(H) * 0.2f;
      const float grid = (x / 200 + y / 200) % 2 ? 0.2f : 0.0f;
      return Rgb{base + grid + noise(rng), base * 0.7f + noise(rng), 1.0f - base + noise(rng)};
    });
  }();
  return image;
}

// A lens model with distortion and chromatic aberration (red and blue get
// their own mapping), manual barrel correction and a vertical keystone.
develop::settings::EmbeddedLens lens() {
  develop::settings::EmbeddedLens l;
  develop::settings::EmbeddedWarp w;
  w.planes[0] = {0.985, 0.02, -0.004, 0.0005, 0.0, 0.0};
  w.planes[1] = {0.984, 0.02, -0.004, 0.0005, 0.0, 0.0};
  w.planes[2] = {0.983, 0.02, -0.004, 0.0005, 0.0, 0.0};
  w.center = {0.5, 0.5};
  w.radius = 0.6;
  l.warp = w;
  return l;
}

develop::settings::DevelopSettings settings() {
  develop::settings::DevelopSettings s;
  s.optics.lens_profile = true;
  s.optics.distortion = 10;
  s.geometry.vertical = 20;
  return s;
}

void BM_FrameSampleWarped(benchmark::State& state) {
  const auto l = lens();
  const auto frame = pipeline::geometry::Frame::with_lens(W, H, settings(), true, &l);
  const Image<Rgb>& in = photo();
  for (auto _ : state) benchmark::DoNotOptimize(frame.sample(in, OUT_W, OUT_H));
}
BENCHMARK(BM_FrameSampleWarped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LateralCaUncached(benchmark::State& state) {
  const Image<Rgb>& in = photo();
  for (auto _ : state) benchmark::DoNotOptimize(pipeline::lateral_ca::estimate_lateral_ca_uncached(in));
}
BENCHMARK(BM_LateralCaUncached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UprightSegments(benchmark::State& state) {
  const Image<float> grey = raster::luminance(
      pipeline::geometry::Frame::with_lens(W, H, {}, true, nullptr).sample(photo(), 1024, 683));
  for (auto _ : state) benchmark::DoNotOptimize(pipeline::upright::detect_segments(grey));
}
BENCHMARK(BM_UprightSegments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
