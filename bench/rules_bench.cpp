// Browse-filter and smart-album matching over a library of 200,000 photos:
// the filter bar's common criteria with a small rule set, and a smart
// album's count. Threads are the shared pool's (1 and all); no peer here,
// the SQL comparison of whole queries lives with the catalog's queries.
// Run with --benchmark_repetitions=5 (the default here) for medians.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/parallel.h"
#include "catalog/catalog.h"
#include "catalog/query.h"
#include "catalog/rule_dates.h"
#include "json/codec.h"

namespace {

using namespace osprane::catalog;

constexpr PhotoId kPhotos = 200000;

Photo bench_photo(PhotoId id) {
  Photo p = Photo::make(id, model::Source::file("/Users/ann/Pictures/" + std::to_string(id % 100) + "/IMG.JPG"),
                        "IMG_" + std::to_string(id) + ".JPG", "JPEG", 6000, 4000, "2025-01-02T09:30:00");
  p.captured = (id % 3 ? "2024-" : "2023-") + std::string(id % 2 ? "05" : "11") + "-14T10:11:12";
  p.rating = static_cast<std::uint8_t>(id % 6);
  p.meta.camera = "Canon EOS R5";
  p.meta.title = id % 5 ? "Harbour at dusk" : "Mountain pass";
  p.meta.keywords = {id % 4 ? "Travel|Italy|Rome" : "Family", "Sky", "Places|Europe"};
  return p;
}

const Catalog& library() {
  static const Catalog c = [] {
    CatalogData data;
    for (PhotoId id = 1; id <= kPhotos; ++id) data.photos.emplace(id, model::PhotoPtr::make(bench_photo(id)));
    data.albums[1].id = 1;
    data.albums[1].smart = *osprane::json::from_text<query::Filter>(
        R"({"ruleSet":{"match":"all","rules":[{"field":"rating","op":"gte","value":2},)"
        R"({"field":"keywords","op":"is","value":"rome"},{"field":"title","op":"contains","value":"harbour"},)"
        R"({"field":"captureDate","op":"inLast","value":{"n":2,"unit":"years"}}]}})");
    return Catalog(std::move(data));
  }();
  return c;
}

const std::vector<const Photo*>& photo_list() {
  static const std::vector<const Photo*> list = [] {
    std::vector<const Photo*> out;
    for (const auto& [id, p] : library().photos()) out.push_back(&*p);
    return out;
  }();
  return list;
}

void BM_FilterMatching(benchmark::State& state) {
  const osprane::base::PoolThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  const query::Filter filter = *osprane::json::from_text<query::Filter>(
      R"({"rating":3,"keyword":"Travel","dateFrom":"2024","dateTo":"2024",)"
      R"("ruleSet":{"match":"any","rules":[{"field":"title","op":"contains","value":"dusk"},)"
      R"({"field":"keywordCount","op":"gt","value":5}]}})");
  const query::Prepared prepared = filter.prepare();
  std::size_t found = 0;
  for (auto _ : state) {
    found = filter.matching(photo_list(), library(), prepared).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["matched"] = static_cast<double>(found);
}
BENCHMARK(BM_FilterMatching)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_SmartAlbumCount(benchmark::State& state) {
  const osprane::base::PoolThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  const rules::NowScope moment("2025-06-01T00:00:00");
  std::size_t count = 0;
  for (auto _ : state) {
    count = library().album_count(1);
    benchmark::DoNotOptimize(count);
  }
  state.counters["held"] = static_cast<double>(count);
}
BENCHMARK(BM_SmartAlbumCount)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
