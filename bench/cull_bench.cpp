// Similar-photo search and assisted culling on the calling thread (the
// session's own; the measures inside use the shared pool):
// library.findSimilar over 100,000 photos whose signatures are cached, and
// photo.analyze of 1,000 demo photos measured at the thumbnail level.
// With OSPRANE_BENCH_DUMP=PREFIX each command's last answer is written to
// PREFIX.similar and PREFIX.analyze, so that a change meant only for speed
// can be checked to answer byte for byte as before.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "engine/demo.h"
#include "engine/media.h"
#include "engine/render_jobs.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/codec.h"
#include "json/value.h"
#include "scenes/scene.h"

namespace {

namespace model = osprane::catalog::model;
using osprane::engine::Session;

constexpr std::uint64_t kLibrary = 100'000;
constexpr std::uint64_t kAnalysed = 1'000;

Session& signed_library() {
  static Session session = [] {
    Session s;
    osprane::engine::fixtures::add_photos(s, kLibrary);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (const auto& [id, photo] : s.catalog.photos()) {
      osprane::pipeline::cull::Signature signature;
      float norm = 0.0f;
      for (auto& v : signature) {
        v = noise(random);
        norm += v * v;
      }
      for (auto& v : signature) v /= std::sqrt(norm);
      s.similarity_signatures.emplace(osprane::engine::render_jobs::identity_string(*photo), signature);
    }
    s.selection.active = 1;
    return s;
  }();
  return session;
}

void BM_FindSimilarCached(benchmark::State& state) {
  Session& s = signed_library();
  auto params = *osprane::json::parse(R"({"similarity": 0.3})");
  std::size_t found = 0;
  for (auto _ : state) {
    auto answer = s.execute("library.findSimilar", params);
    if (!answer) state.SkipWithError(answer.error().display().c_str());
    found = answer ? answer->find("photos")->if_array()->size() : 0;
    if (const char* dump = std::getenv("OSPRANE_BENCH_DUMP"); dump && answer)
      std::ofstream(std::string(dump) + ".similar") << osprane::json::to_text(*answer);
  }
  state.counters["photos"] = static_cast<double>(kLibrary);
  state.counters["matched"] = static_cast<double>(found);
}
BENCHMARK(BM_FindSimilarCached)->Unit(benchmark::kMillisecond);

void BM_Analyze1000(benchmark::State& state) {
  Session s;
  const auto scenes = osprane::scenes::demo_library();
  for (std::uint64_t id = 1; id <= kAnalysed; ++id) {
    auto photo = osprane::engine::demo::photo_for(scenes[id % scenes.size()], id);
    photo.captured = "2024-06-01T10:" + std::to_string(10 + id / 60 % 50) + ":" + std::to_string(10 + id % 50);
    (void)s.catalog.apply(osprane::catalog::Op(osprane::catalog::ops::AddPhoto{model::PhotoPtr::make(std::move(photo))}));
  }
  std::string ids = "[";
  for (std::uint64_t id = 1; id <= kAnalysed; ++id) ids += (id > 1 ? "," : "") + std::to_string(id);
  auto params = *osprane::json::parse("{\"ids\": " + ids + "]}");
  for (auto _ : state) {
    state.PauseTiming();
    s.media->clear_sources();  // every run decodes its sources anew
    state.ResumeTiming();
    auto answer = s.execute("photo.analyze", params);
    if (!answer) state.SkipWithError(answer.error().display().c_str());
    if (const char* dump = std::getenv("OSPRANE_BENCH_DUMP"); dump && answer)
      std::ofstream(std::string(dump) + ".analyze") << osprane::json::to_text(*answer);
  }
  state.counters["photos"] = static_cast<double>(kAnalysed);
}
BENCHMARK(BM_Analyze1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
