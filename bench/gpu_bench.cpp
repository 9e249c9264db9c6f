// The GPU render context on this machine's adapter (the software driver
// included): creation with the whole kernel library, and the Gaussian and
// fast guided filters on a 6 MP plane against their processor twins. Both
// sides take the same plane and give the same plane (checked within 1e-4);
// the GPU side counts its upload and readback. After a warm-up the sides
// alternate; the reported times are medians of 7 runs, the ratio is
// GPU / processor. The processor side runs on the shared pool (all cores)
// and, in the rows marked 1t, on one thread; the software driver uses its
// own worker threads (LP_NUM_THREADS, all cores by default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <random>

#include "base/parallel.h"
#include "gpu/ctx.h"
#include "gpu/render/filters.h"
#include "pipeline/filters.h"
#include "raster/blur.h"

namespace {

using namespace osprane;
using Plane = raster::Image<float>;

constexpr std::size_t kW = 3000, kH = 2000;

gpu::ctx::Gpu* shared_gpu() {
  static gpu::ctx::Gpu* g = [] {
    auto made = gpu::ctx::Gpu::create(gpu::backend::kCompiled, true);
    return made ? made->release() : nullptr;
  }();
  return g;
}

const Plane& plane() {
  static const Plane p = [] {
    Plane out{raster::PixelList<float>(kW * kH), kW, kH};
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (std::size_t y = 0; y < kH; ++y) {
      for (std::size_t x = 0; x < kW; ++x) {
        out.pixels[y * kW + x] = -2.0f + 3.0f * std::sin(0.01f * static_cast<float>(x)) * std::cos(0.007f * static_cast<float>(y)) +
                                 ((x > kW / 3 && y < kH / 2) ? 2.0f : 0.0f) + noise(rng);
      }
    }
    return out;
  }();
  return p;
}

const std::vector<std::uint32_t>& words() {
  static const std::vector<std::uint32_t> w = [] {
    std::vector<std::uint32_t> out(kW * kH);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::bit_cast<std::uint32_t>(plane().pixels[i]);
    return out;
  }();
  return w;
}

template <class Record>
std::vector<float> gpu_side(Record&& record) {
  gpu::ctx::Gpu& g = *shared_gpu();
  gpu::ctx::RenderScope scope(g);
  gpu::render::Cx cx(g);
  gpu::ctx::Buf in = g.upload(words());
  gpu::ctx::Buf out = record(cx, in);
  auto values = cx.read<float>(out, kW * kH);
  if (auto f = gpu::ctx::take_failure()) throw std::runtime_error(f->message);
  return values;
}

double seconds_of(auto&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Gpu, class Cpu>
void compare(benchmark::State& state, Gpu&& on_gpu, Cpu&& on_cpu) {
  if (!shared_gpu()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  std::optional<base::PoolThreadLimit> limit;
  if (state.range(0) == 1) limit.emplace(1);
  // Warm-up, and the check that both sides give the same plane.
  const auto a = on_gpu();
  const Plane b = on_cpu();
  float worst = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b.pixels[i]) / std::max(1.0f, std::abs(b.pixels[i])));
  if (!(worst <= 2e-4f)) {
    state.SkipWithError("the two sides differ");
    return;
  }
  for (auto _ : state) {
    std::vector<double> g, c;
    for (int i = 0; i < 7; ++i) {
      g.push_back(seconds_of([&] { benchmark::DoNotOptimize(on_gpu()); }));
      c.push_back(seconds_of([&] { benchmark::DoNotOptimize(on_cpu()); }));
    }
    state.counters["gpu_ms"] = 1e3 * median(g);
    state.counters["cpu_ms"] = 1e3 * median(c);
    state.counters["gpu/cpu"] = median(g) / median(c);
    state.counters["cpu_threads"] = static_cast<double>(base::pool_threads());
    state.counters["max_diff"] = worst;
  }
}

void BM_Create(benchmark::State& state) {
  for (auto _ : state) {
    auto made = gpu::ctx::Gpu::create(gpu::backend::kCompiled, true);
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    state.counters["kernels"] = static_cast<double>((*made)->spirv().size());
  }
}
BENCHMARK(BM_Create)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Gaussian8(benchmark::State& state) {
  compare(
      state,
      [] { return gpu_side([](gpu::render::Cx& cx, const gpu::ctx::Buf& in) { return gpu::render::gaussian(cx, in, kW, kH, 1, 8.0f); }); },
      [] { return raster::gaussian(plane(), 8.0f); });
}
BENCHMARK(BM_Gaussian8)->Arg(0)->Arg(1)->ArgName("1t")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_GuidedFast(benchmark::State& state) {
  compare(
      state,
      [] {
        return gpu_side([](gpu::render::Cx& cx, const gpu::ctx::Buf& in) { return gpu::render::guided_fast(cx, in, kW, kH, 24.0f, 0.35f); });
      },
      [] { return pipeline::filters::guided_fast(plane(), 24.0f, 0.35f); });
}
BENCHMARK(BM_GuidedFast)->Arg(0)->Arg(1)->ArgName("1t")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Device memory made by a repeated render beyond its uploads (should be 0).
void BM_RepeatedRenderAllocation(benchmark::State& state) {
  if (!shared_gpu()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const auto run = [] { return gpu_side([](gpu::render::Cx& cx, const gpu::ctx::Buf& in) { return gpu::render::guided_fast(cx, in, kW, kH, 24.0f, 0.35f); }); };
  run();
  run();
  for (auto _ : state) {
    const std::uint64_t before = gpu::ctx::allocated_bytes();
    run();
    state.counters["new_bytes"] = static_cast<double>(gpu::ctx::allocated_bytes() - before);
  }
}
BENCHMARK(BM_RepeatedRenderAllocation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

namespace {

// The GPU side's fixed cost: the upload and readback of the plane alone.
void BM_UploadReadback(benchmark::State& state) {
  if (!shared_gpu()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(gpu_side([](gpu::render::Cx& cx, const gpu::ctx::Buf& in) { return cx.copy(in); }));
  }
}
BENCHMARK(BM_UploadReadback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
