// mask.brushStroke through Session::execute on the session's one thread:
// one stroke of 2,000 points into a brush mask of a photo that holds 50
// masks (goal: under 1 ms per command, median reported as a counter). The
// undo of each stroke runs outside the timing so every stroke meets the
// same settings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace {

using osprane::engine::Session;
namespace json = osprane::json;

Session mask_photo() {
  Session s;
  osprane::engine::fixtures::add_photos(s, 1);
  s.selection = osprane::engine::view::Selection::single(1);
  (void)s.execute("mask.add", *json::parse(R"({"kind":"brush"})"));
  for (int i = 1; i < 50; ++i) {
    const char* kind = i % 3 == 0 ? R"({"kind":"linear"})" : (i % 3 == 1 ? R"({"kind":"radial"})" : R"({"kind":"brush"})");
    (void)s.execute("mask.add", *json::parse(kind));
  }
  // A few strokes already painted in every brush mask.
  for (std::uint32_t id = 1; id <= 50; id += 3) {
    for (int k = 0; k < 4; ++k) {
      std::string points = "[";
      for (int p = 0; p < 200; ++p) {
        points += (p ? "," : "") + std::string("[") + std::to_string(0.1 + p * 0.004) + "," +
                  std::to_string(0.2 + k * 0.1) + "]";
      }
      (void)s.execute("mask.brushStroke",
                      *json::parse(R"({"id":)" + std::to_string(id) + R"(,"points":)" + points + "]}"));
    }
  }
  return s;
}

json::Value stroke_params(bool with_pressure) {
  std::string points = "[";
  std::string pressure = "[";
  for (int p = 0; p < 2000; ++p) {
    const double t = p / 2000.0;
    points += (p ? "," : "") + std::string("[") + std::to_string(0.05 + 0.9 * t) + "," +
              std::to_string(0.5 + 0.2 * std::sin(t * 12)) + "]";
    pressure += (p ? "," : "") + std::to_string(0.3 + 0.7 * t);
  }
  std::string text = R"({"id":1,"size":0.04,"feather":60,"points":)" + points + "]";
  if (with_pressure) text += R"(,"pressure":)" + pressure + "]";
  return *json::parse(text + "}");
}

void BM_BrushStroke2000Points50Masks(benchmark::State& state) {
  Session s = mask_photo();
  const json::Value params = stroke_params(state.range(0) != 0);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto done = s.execute("mask.brushStroke", params);
    const auto t1 = std::chrono::steady_clock::now();
    if (!done) state.SkipWithError(done.error().display().c_str());
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.PauseTiming();
    (void)s.undo_step();
    state.ResumeTiming();
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["masks"] = static_cast<double>(s.catalog.photo(1)->develop->masks.size());
}
BENCHMARK(BM_BrushStroke2000Points50Masks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
