// Metadata extraction over a folder of photo files, per file, the way
// import runs it. The folder is OSPRANE_META_BENCH_DIR (every regular file
// in it, recursively), else the shared sample images. Compare with
// exiftool through bench/meta_compare.sh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "meta/extract.h"
#include "meta/xmp.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> bench_files() {
  std::vector<fs::path> out;
  fs::path root;
  if (const char* dir = std::getenv("OSPRANE_META_BENCH_DIR")) {
    root = dir;
  } else {
    root = "/work/shared/data/images";
    if (const char* shared = std::getenv("OSPRANE_SHARED_DATA")) root = fs::path(shared) / "images";
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<fs::path>& files() {
  static const std::vector<fs::path> f = bench_files();
  return f;
}

// Reading each file and extracting its record, as import does.
void BM_ExtractFolder(benchmark::State& state) {
  const auto& list = files();
  if (list.empty()) {
    state.SkipWithError("no files to read");
    return;
  }
  std::size_t found = 0;
  for (auto _ : state) {
    for (const fs::path& p : list) {
      const auto bytes = read_file(p);
      const osprane::meta::Metadata m = osprane::meta::extract(bytes);
      found += m.make.has_value();
      benchmark::DoNotOptimize(m);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
  state.counters["files"] = static_cast<double>(list.size());
  state.counters["us_per_file"] = benchmark::Counter(static_cast<double>(list.size()) * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_ExtractFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the files already in memory: the parsing alone.
void BM_ExtractInMemory(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> contents;
  for (const fs::path& p : files()) contents.push_back(read_file(p));
  if (contents.empty()) {
    state.SkipWithError("no files to read");
    return;
  }
  for (auto _ : state) {
    for (const auto& bytes : contents) benchmark::DoNotOptimize(osprane::meta::extract(bytes));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * contents.size()));
  state.counters["us_per_file"] = benchmark::Counter(static_cast<double>(contents.size()) * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExtractInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// One program packet read back: the sidecar path.
void BM_XmpRoundTrip(benchmark::State& state) {
  osprane::meta::Metadata m;
  m.make = "Make";
  m.title = "Title";
  m.keywords = {"a", "b", "c"};
  m.rating = 3;
  m.gps = osprane::meta::Gps{48.8566, 2.3517, 35.0};
  const std::string packet = osprane::meta::xmp::write_xmp_qv(m, {{"settings", std::string(2000, 'x')}});
  for (auto _ : state) benchmark::DoNotOptimize(osprane::meta::xmp::parse_xmp(packet));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_XmpRoundTrip);

}  // namespace
