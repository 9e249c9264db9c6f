// The engine session's hot paths on a 100,000-photo catalog: the visible
// list after a one-photo change (followed incrementally) and a full
// recompute of it. One thread (the session's own).
#include <benchmark/benchmark.h>

#include "engine/session.h"
#include "engine/testing/session_fixture.h"

namespace {

using osprane::catalog::Op;
namespace ops = osprane::catalog::ops;
using osprane::engine::Session;

constexpr std::uint64_t kPhotos = 100'000;

Session& big_session() {
  static Session session = [] {
    Session s;
    osprane::engine::fixtures::add_photos(s, kPhotos);
    s.sort.key = osprane::catalog::query::SortKey::Rating;
    s.filter.rating = 1;
    return s;
  }();
  return session;
}

void BM_VisibleAfterOneChange(benchmark::State& state) {
  Session& s = big_session();
  s.visible();
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto id = 1 + (n * 7919) % kPhotos;
    (void)s.catalog.apply(Op(ops::SetRating{id, static_cast<std::uint8_t>(1 + n % 5)}));
    ++n;
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.visible().size());
  }
  state.counters["followed"] = static_cast<double>(s.view_followed);
}
BENCHMARK(BM_VisibleAfterOneChange)->Unit(benchmark::kMicrosecond);

void BM_VisibleFullRecompute(benchmark::State& state) {
  Session& s = big_session();
  for (auto _ : state) {
    s.visible_key.reset();
    s.query_cache.reset();
    benchmark::DoNotOptimize(s.visible().size());
  }
}
BENCHMARK(BM_VisibleFullRecompute)->Unit(benchmark::kMillisecond);

}  // namespace
