// The colour operators of the finish stage over a 24-megapixel image on the
// shared pool, with a busy edit (mixer, point colours, vibrance, saturation,
// grading), against the memory floor: one read and one write pass over the
// same float RGB image, run the same way. The last benchmark prints the
// multiple of the floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "base/parallel.h"
#include "pipeline/colorops.h"
#include "raster/image.h"

namespace {

using osprane::raster::Image;
using osprane::raster::Rgb;
namespace colorops = osprane::pipeline::colorops;

constexpr std::size_t W = 6000, H = 4000;

const Image<Rgb>& source() {
  static const Image<Rgb> image = [] {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    // Smooth colour fields with noise, like a display-linear photo.
    return osprane::raster::from_fn(W, H, [&](std::size_t x, std::size_t y) {
      const float u = static_cast<float>(x) / W, v = static_cast<float>(y) / H;
      return Rgb{0.6f * u + 0.1f * d(rng), 0.5f * v + 0.1f * d(rng), 0.4f * (1 - u) * v + 0.1f * d(rng)};
    });
  }();
  return image;
}

Image<Rgb>& target() {
  static Image<Rgb> image{osprane::raster::PixelList<Rgb>(W * H), W, H};
  return image;
}

colorops::ColorOps busy_edit() {
  osprane::develop::settings::DevelopSettings s;
  s.color.vibrance = 25;
  s.color.saturation = 10;
  s.mixer.orange = {-10, 15, 5};
  s.mixer.blue = {8, -20, -10};
  s.mixer.green = {12, -30, 0};
  s.point_colors.push_back({.lum = 0.6, .chroma = 0.1, .hue = 60, .hue_shift = 10, .sat_shift = 20});
  s.point_colors.push_back({.lum = 0.4, .chroma = 0.15, .hue = 250, .lum_shift = -15});
  s.point_colors.push_back({.lum = 0.7, .chroma = 0.05, .hue = 30, .variance = -30});
  s.grading.shadows = {220, 20, 0};
  s.grading.highlights = {40, 15, 5};
  return colorops::ColorOps::from_settings(s);
}

template <class Kernel>
void run_rows(Kernel&& kernel) {
  const Image<Rgb>& in = source();
  Image<Rgb>& out = target();
  osprane::raster::par_rows(out.pixels, W, [&](std::size_t y, std::span<Rgb> row) {
    const Rgb* src = in.pixels.data() + y * W;
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = kernel(src[x]);
  });
}

double floor_seconds = 0.0;
double apply_seconds = 0.0;

template <class Kernel>
void timed(benchmark::State& state, double& seconds, Kernel&& kernel) {
  source();
  target();
  double total = 0.0;
  std::size_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run_rows(kernel);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    benchmark::DoNotOptimize(target().pixels.data());
  }
  seconds = total / static_cast<double>(runs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * W * H * sizeof(Rgb) * 2));
  state.counters["threads"] = static_cast<double>(osprane::base::pool_threads());
}

void BM_MemoryFloor(benchmark::State& state) {
  timed(state, floor_seconds, [](const Rgb& p) { return p; });
}
BENCHMARK(BM_MemoryFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorOpsBusyEdit(benchmark::State& state) {
  const colorops::ColorOps ops = busy_edit();
  timed(state, apply_seconds, [&](const Rgb& p) { return ops.apply(p, 0.0f, 0.0f); });
}
BENCHMARK(BM_ColorOpsBusyEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorOpsNeutral(benchmark::State& state) {
  const colorops::ColorOps ops = colorops::ColorOps::from_settings({});
  double unused = 0.0;
  timed(state, unused, [&](const Rgb& p) { return ops.apply(p, 0.0f, 0.0f); });
}
BENCHMARK(BM_ColorOpsNeutral)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ratio(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(floor_seconds);
  if (floor_seconds > 0.0) {
    state.counters["busy_over_floor"] = apply_seconds / floor_seconds;
    std::printf("ColorOps::apply, busy edit, 24 MP: %.1f ms; memory floor %.1f ms; %.1fx the floor\n",
                apply_seconds * 1e3, floor_seconds * 1e3, apply_seconds / floor_seconds);
  }
}
BENCHMARK(BM_Ratio)->Iterations(1);

}  // namespace
