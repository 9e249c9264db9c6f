// Demo scene painting: every scene at max side 512 on the shared pool, and
// one scene at its nominal 6000 x 4000 on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include "base/parallel.h"
#include "scenes/scene.h"

namespace {

using namespace osprane;

void BM_Scene512(benchmark::State& state) {
  auto const scenes = scenes::demo_library();
  auto const& scene = scenes.at(static_cast<std::size_t>(state.range(0)) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(scene.render_fit(512));
  state.SetLabel(scene.title);
}
BENCHMARK(BM_Scene512)->DenseRange(1, 24)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneNominal(benchmark::State& state) {
  auto const scenes = scenes::demo_library();
  base::PoolThreadLimit limit(static_cast<std::size_t>(state.range(1)));
  auto const& scene = scenes.at(static_cast<std::size_t>(state.range(0)) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(scene.render_fit(6000));
  state.SetLabel(scene.title);
}
BENCHMARK(BM_SceneNominal)
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({7, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
