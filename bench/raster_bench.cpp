// Hot paths of the raster operations on a full-size photo (6000 x 4000).
// bench/vips_compare runs the same operations next to libvips in one process.
#include <benchmark/benchmark.h>

#include <random>

#include "raster/blur.h"
#include "raster/histogram.h"
#include "raster/image.h"
#include "raster/resample.h"

namespace {

using namespace osprane::raster;

constexpr std::size_t W = 6000;
constexpr std::size_t H = 4000;

const Image<Rgb>& photo() {
  static const Image<Rgb> image = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(0.0f, 0.05f);
    return from_fn(W, H, [&](std::size_t x, std::size_t y) {
      const float base = float(x) / float(W) * 0.8f + float(y) / float(H) * 0.2f;
      return Rgb{base + noise(rng), base * 0.7f + noise(rng), 1.0f - base + noise(rng)};
    });
  }();
  return image;
}

const Image<Rgba8>& photo8() {
  static const Image<Rgba8> image = to_srgb8(photo());
  return image;
}

void BM_ToSrgb8(benchmark::State& state) {
  const Image<Rgb>& in = photo();
  for (auto _ : state) benchmark::DoNotOptimize(to_srgb8(in));
}
BENCHMARK(BM_ToSrgb8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToLinear(benchmark::State& state) {
  const Image<Rgba8>& in = photo8();
  for (auto _ : state) benchmark::DoNotOptimize(to_linear(in));
}
BENCHMARK(BM_ToLinear)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeMitchell(benchmark::State& state) {
  const Image<Rgb>& in = photo();
  for (auto _ : state) benchmark::DoNotOptimize(resize(in, 1024, 683, ResampleFilter::Mitchell));
}
BENCHMARK(BM_ResizeMitchell)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Gaussian(benchmark::State& state) {
  const Image<Rgb>& in = photo();
  const auto sigma = static_cast<float>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(gaussian(in, sigma));
}
BENCHMARK(BM_Gaussian)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistogramSrgb8(benchmark::State& state) {
  const Image<Rgba8>& in = photo8();
  for (auto _ : state) benchmark::DoNotOptimize(Histogram::of_srgb8(in));
}
BENCHMARK(BM_HistogramSrgb8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistogramHdr(benchmark::State& state) {
  const Image<Rgb>& in = photo();
  for (auto _ : state) benchmark::DoNotOptimize(Histogram::of_hdr(in.pixels, 5.0f));
}
BENCHMARK(BM_HistogramHdr)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
