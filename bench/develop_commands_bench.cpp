// Develop commands at library scale, through Session::execute on the
// session's one thread: develop.set inside a slider drag on a
// 100,000-photo library (goal: median under 0.1 ms, p99 under 1 ms per
// command; the median and p99 are reported as counters), and develop.paste
// onto 10,000 selected photos as one undo step (goal: under 0.5 s) with its
// undo (goal: under 0.5 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace {

using osprane::engine::Session;

constexpr std::uint64_t kPhotos = 100'000;
constexpr std::uint64_t kSelected = 10'000;

Session develop_library() {
  Session s;
  osprane::engine::fixtures::add_photos(s, kPhotos);
  return s;
}

void BM_DevelopSetInInteraction(benchmark::State& state) {
  Session s = develop_library();
  s.selection = osprane::engine::view::Selection::single(kPhotos / 2);
  (void)s.execute("develop.beginInteraction", *osprane::json::parse(R"({"label":"Exposure"})"));
  std::vector<osprane::json::Value> steps;
  for (int i = 0; i < 1000; ++i) {
    steps.push_back(*osprane::json::parse(R"({"control":"light.exposure","value":)" + std::to_string(i % 500 / 100.0) + "}"));
  }
  std::vector<double> micros;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto done = s.execute("develop.set", steps[i++ % steps.size()]);
    const auto t1 = std::chrono::steady_clock::now();
    if (!done) state.SkipWithError(done.error().display().c_str());
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  (void)s.execute("develop.endInteraction", osprane::json::Value::object());
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_DevelopSetInInteraction)->Unit(benchmark::kMicrosecond)->UseRealTime();

Session paste_library() {
  Session s = develop_library();
  for (std::uint64_t id = 1; id <= kSelected; ++id) s.selection.ids.push_back(id * 7);
  s.selection.active = s.selection.ids.front();
  (void)s.execute("develop.set",
                  *osprane::json::parse(R"({"values":{"light.exposure":1.2,"light.contrast":20,"color.vibrance":15}})"));
  (void)s.execute("develop.copy", osprane::json::Value::object());
  return s;
}

void BM_DevelopPasteTenThousand(benchmark::State& state) {
  Session s = paste_library();
  const auto params = osprane::json::Value::object();
  for (auto _ : state) {
    auto done = s.execute("develop.paste", params);
    if (!done) state.SkipWithError(done.error().display().c_str());
    state.PauseTiming();
    (void)s.undo_step();
    state.ResumeTiming();
  }
  state.counters["photos"] = static_cast<double>(kSelected);
}
BENCHMARK(BM_DevelopPasteTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevelopPasteUndo(benchmark::State& state) {
  Session s = paste_library();
  const auto params = osprane::json::Value::object();
  for (auto _ : state) {
    state.PauseTiming();
    auto done = s.execute("develop.paste", params);
    if (!done) state.SkipWithError(done.error().display().c_str());
    state.ResumeTiming();
    (void)s.undo_step();
  }
  state.counters["photos"] = static_cast<double>(kSelected);
}
BENCHMARK(BM_DevelopPasteUndo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
