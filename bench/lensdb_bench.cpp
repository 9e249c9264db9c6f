// Loading the lens database: the whole installed Lensfun folder, the XML
// tokenizer alone over the same bytes, lens lookups and corrections. The
// peer is libxml2's xmllint parsing the same files (process start included),
// reported as a ratio against our full load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lensdb/lens_db.h"
#include "xml/tokenizer.h"

namespace {

namespace fs = std::filesystem;

fs::path database_dir() {
  if (const char* env = std::getenv(osprane::lensdb::kFolderVariable)) return env;
  return "/usr/share/lensfun/version_1";
}

std::vector<std::string> read_all(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".xml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    out.push_back(s.str());
  }
  return out;
}

double seconds_of_load() {
  const auto start = std::chrono::steady_clock::now();
  auto loaded = osprane::lensdb::LensDb::load_dir(database_dir());
  benchmark::DoNotOptimize(loaded);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoadWholeDatabase(benchmark::State& state) {
  if (!fs::exists(database_dir())) {
    state.SkipWithError("no Lensfun database installed");
    return;
  }
  std::size_t profiles = 0, cameras = 0, skipped = 0;
  for (auto _ : state) {
    auto loaded = osprane::lensdb::LensDb::load_dir(database_dir());
    if (!loaded) {
      state.SkipWithError(loaded.error().display().c_str());
      return;
    }
    profiles = loaded->db.profiles.size();
    cameras = loaded->db.cameras.size();
    skipped = loaded->skipped.size();
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["cameras"] = static_cast<double>(cameras);
  state.counters["profiles"] = static_cast<double>(profiles);
  state.counters["skipped"] = static_cast<double>(skipped);
}
BENCHMARK(BM_LoadWholeDatabase)->Unit(benchmark::kMillisecond);

void BM_TokenizeWholeDatabase(benchmark::State& state) {
  const auto files = read_all(database_dir());
  std::size_t bytes = 0;
  for (const auto& f : files) bytes += f.size();
  for (auto _ : state) {
    std::size_t events = 0;
    for (const auto& f : files) {
      osprane::xml::Tokenizer t(f);
      while (true) {
        auto e = t.next();
        if (!e || e->kind == osprane::xml::EventKind::EndOfInput) break;
        ++events;
      }
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TokenizeWholeDatabase)->Unit(benchmark::kMillisecond);

void BM_FindCameraAndLens(benchmark::State& state) {
  auto loaded = osprane::lensdb::LensDb::load_dir(database_dir());
  if (!loaded || loaded->db.profiles.empty()) {
    state.SkipWithError("no Lensfun database installed");
    return;
  }
  const auto& db = loaded->db;
  for (auto _ : state) {
    const auto* camera = db.find_camera("Canon", "Canon EOS 5D Mark IV");
    const auto* lens = db.find_lens("Canon", "EF24-70mm f/2.8L II USM", camera);
    benchmark::DoNotOptimize(lens);
  }
}
BENCHMARK(BM_FindCameraAndLens)->Unit(benchmark::kMicrosecond);

void BM_Correction(benchmark::State& state) {
  auto loaded = osprane::lensdb::LensDb::load_dir(database_dir());
  const osprane::lensdb::Profile* lens =
      loaded ? loaded->db.find_lens("Canon", "EF24-70mm f/2.8L II USM", nullptr) : nullptr;
  if (!lens) {
    state.SkipWithError("lens not in the database");
    return;
  }
  osprane::lensdb::ShotInfo shot;
  shot.focal = 35;
  shot.aperture = 4;
  shot.crop_factor = 1;
  shot.width = 6720;
  shot.height = 4480;
  for (auto _ : state) benchmark::DoNotOptimize(lens->correction(shot));
}
BENCHMARK(BM_Correction)->Unit(benchmark::kMicrosecond);

// The peer: xmllint reading every file of the folder once.
void BM_PeerXmllint(benchmark::State& state) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0 || !fs::exists(database_dir())) {
    state.SkipWithError("xmllint or the database is missing");
    return;
  }
  const std::string command = "xmllint --noout '" + database_dir().string() + "'/*.xml";
  double ours = 0.0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("xmllint failed");
      return;
    }
    state.PauseTiming();
    ours += seconds_of_load();
    state.ResumeTiming();
  }
  state.counters["ours_ms"] = benchmark::Counter(ours * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PeerXmllint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
