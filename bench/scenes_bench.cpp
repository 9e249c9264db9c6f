// Demo scene painting: every scene at max side 512 on 1 and 8 threads of
// the shared pool, and a few scenes at their nominal 6000 x 4000 (4000 x
// 6000 for the portrait ones) on 1 and 8 threads. The goal: every scene at
// 512 in under 150 ms on 8 threads.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "base/parallel.h"
#include "scenes/scene.h"

namespace {

using namespace osprane;

// Processor seconds of every thread of the process so far. On a machine
// busy with other work the wall time of a parallel paint says little; the
// processor time of all threads together is the work itself.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Adds the counter "all_threads_cpu_ms": processor milliseconds of all
// threads per iteration.
template <class Paint>
void paint_loop(benchmark::State& state, Paint&& paint) {
  double const before = process_cpu_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(paint());
  double const spent = process_cpu_seconds() - before;
  state.counters["all_threads_cpu_ms"] = 1000.0 * spent / static_cast<double>(state.iterations());
}

void BM_Scene512(benchmark::State& state) {
  auto const scenes = scenes::demo_library();
  base::PoolThreadLimit limit(static_cast<std::size_t>(state.range(1)));
  auto const& scene = scenes.at(static_cast<std::size_t>(state.range(0)) - 1);
  benchmark::DoNotOptimize(scene.render_fit(512));  // warm-up
  paint_loop(state, [&] { return scene.render_fit(512); });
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
  paint_loop(state, [&] { return scene.render_fit(6000); });
  state.SetLabel(scene.title);
}
BENCHMARK(BM_SceneNominal)
    ->ArgsProduct({{1, 2, 7, 9}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
