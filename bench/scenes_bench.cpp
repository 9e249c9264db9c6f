// Demo scene painting: every scene at max side 512 on 1 and 8 threads of
// the shared pool, and a few scenes at their nominal 6000 x 4000 (4000 x
// 6000 for the portrait ones) on 1 and 8 threads. The goal: every scene at
// 512 in under 150 ms on 8 threads.
#include <benchmark/benchmark.h>

#include "base/parallel.h"
#include "scenes/scene.h"

namespace {

using namespace osprane;

void BM_Scene512(benchmark::State& state) {
  auto const scenes = scenes::demo_library();
  base::PoolThreadLimit limit(static_cast<std::size_t>(state.range(1)));
  auto const& scene = scenes.at(static_cast<std::size_t>(state.range(0)) - 1);
  benchmark::DoNotOptimize(scene.render_fit(512));  // warm-up
  for (auto _ : state) benchmark::DoNotOptimize(scene.render_fit(512));
  state.SetLabel(scene.title);
}
BENCHMARK(BM_Scene512)
    ->ArgsProduct({benchmark::CreateDenseRange(1, 24, 1), {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SceneNominal(benchmark::State& state) {
  auto const scenes = scenes::demo_library();
  base::PoolThreadLimit limit(static_cast<std::size_t>(state.range(1)));
  auto const& scene = scenes.at(static_cast<std::size_t>(state.range(0)) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(scene.render_fit(6000));
  state.SetLabel(scene.title);
}
BENCHMARK(BM_SceneNominal)
    ->ArgsProduct({{1, 2, 7, 9}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
