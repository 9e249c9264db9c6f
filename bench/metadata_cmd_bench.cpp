// The metadata commands at library scale, through Session::execute on the
// session's one thread: photo.autoTagTracklog of 1,000 photos against a
// 100,000-point track (parsing included), keyword.import of a list of
// 100,000 keywords (goal: under 1 s), and metadata.reverseGeocode of
// 10,000 photos with the place list already loaded (goal: under 200 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "catalog/dates.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace {

using osprane::catalog::Op;
namespace ops = osprane::catalog::ops;
using osprane::engine::Session;

constexpr std::int64_t kTrackStart = 1'700'000'000;

// 100,000 points five seconds apart in one segment.
std::string long_track(std::size_t points) {
  std::string gpx = "<gpx version=\"1.1\"><trk><trkseg>\n";
  char line[160];
  for (std::size_t i = 0; i < points; ++i) {
    std::snprintf(line, sizeof line, "<trkpt lat=\"%.7f\" lon=\"%.7f\"><time>%sZ</time></trkpt>\n",
                  46.0 + 1e-5 * static_cast<double>(i % 977), 14.0 + 1e-5 * static_cast<double>(i % 1231),
                  osprane::catalog::dates::civil(kTrackStart + static_cast<std::int64_t>(i) * 5).c_str());
    gpx += line;
  }
  gpx += "</trkseg></trk></gpx>\n";
  return gpx;
}

Session photos(std::uint64_t count) {
  Session s;
  osprane::engine::fixtures::add_photos(s, count);
  for (std::uint64_t id = 1; id <= count; ++id) s.selection.ids.push_back(id);
  return s;
}

void BM_AutoTagThousandPhotos(benchmark::State& state) {
  Session s = photos(1000);
  for (std::uint64_t id = 1; id <= 1000; ++id) {
    (void)s.catalog.apply(Op(ops::SetCaptured{id, osprane::catalog::dates::civil(kTrackStart + static_cast<std::int64_t>(id) * 487 + 2)}));
  }
  osprane::json::Value params = osprane::json::Value::object();
  params.insert("gpx", long_track(100'000));
  for (auto _ : state) {
    auto done = s.execute("photo.autoTagTracklog", params);
    if (!done) state.SkipWithError(done.error().display().c_str());
    state.PauseTiming();
    (void)s.undo_step();
    state.ResumeTiming();
  }
  state.counters["photos"] = 1000;
}
BENCHMARK(BM_AutoTagThousandPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 top-level keywords with 999 below each, one synonym on every tenth.
std::string keyword_list(std::size_t count) {
  std::string text;
  for (std::size_t top = 0; text.size() < 64 * count && top * 1000 < count; ++top) {
    text += "Group " + std::to_string(top) + "\n";
    for (std::size_t i = 1; i < 1000 && top * 1000 + i < count; ++i) {
      text += "\tKeyword " + std::to_string(top) + "-" + std::to_string(i) + "\n";
      if (i % 10 == 0) text += "\t\t{Alias " + std::to_string(top) + "-" + std::to_string(i) + "}\n";
    }
  }
  return text;
}

void BM_KeywordImportHundredThousand(benchmark::State& state) {
  osprane::json::Value params = osprane::json::Value::object();
  params.insert("text", keyword_list(100'000));
  for (auto _ : state) {
    state.PauseTiming();
    Session s;
    state.ResumeTiming();
    auto done = s.execute("keyword.import", params);
    if (!done || *done->find("added") != osprane::json::Value(std::uint64_t{100'000})) {
      state.SkipWithError("keyword.import did not add 100,000 keywords");
    }
    state.PauseTiming();
    s = Session();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KeywordImportHundredThousand)->Unit(benchmark::kMillisecond)->UseRealTime();

// A table the size of the real cities list (about 26,000 places).
std::filesystem::path place_dataset() {
  const auto dir = std::filesystem::temp_directory_path() / ("osprane-geocode-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> lat(-60.0, 70.0), lon(-180.0, 180.0);
  std::ofstream out(dir / "cities15000.txt", std::ios::binary);
  for (int i = 0; i < 26'000; ++i) {
    out << i + 1 << "\tTown" << i << "\tTown" << i << "\t\t" << lat(rng) << "\t" << lon(rng)
        << "\tP\tPPL\tNO\t\t12\t\t\t\t15000\t\t0\tZone/X\t2020-01-01\n";
  }
  return dir;
}

void BM_ReverseGeocodeTenThousand(benchmark::State& state) {
  const auto dataset = place_dataset();
  Session s = photos(10'000);
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> lat(-60.0, 70.0), lon(-180.0, 180.0);
  for (std::uint64_t id = 1; id <= 10'000; ++id) {
    auto meta = s.catalog.photo(id)->meta;
    meta.gps = std::pair{lat(rng), lon(rng)};
    (void)s.catalog.apply(Op(ops::SetMeta{id, std::move(meta)}));
  }
  osprane::json::Value params = osprane::json::Value::object();
  params.insert("dataset", dataset.string());
  // Loads the place list once; the timed runs reuse it.
  (void)s.execute("metadata.reverseGeocode", params);
  (void)s.undo_step();
  for (auto _ : state) {
    auto done = s.execute("metadata.reverseGeocode", params);
    if (!done) state.SkipWithError(done.error().display().c_str());
    state.PauseTiming();
    (void)s.undo_step();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dataset);
}
BENCHMARK(BM_ReverseGeocodeTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
