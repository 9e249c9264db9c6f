// Metadata extraction over a folder of photo files, per file, the way
// import runs it, and the same files read by libexiv2 (open and
// readMetadata) in the same process. The folder is OSPRANE_META_BENCH_DIR
// (every regular file in it, recursively), else the shared sample images.
// bench/meta_compare.sh prepares a folder and prints the ratios, with
// exiftool as a second peer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "meta/extract.h"
#include "meta/xmp.h"

#ifdef OSPRANE_BENCH_EXIV2
#include <exiv2/exiv2.hpp>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

const std::vector<fs::path>& files() {
  static const std::vector<fs::path> f = bench_files();
  return f;
}

benchmark::Counter per_file_us(std::size_t count) {
  return benchmark::Counter(static_cast<double>(count) * 1e-6,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Ours: every file read in place and its whole record extracted.
std::size_t extract_all(const std::vector<fs::path>& list) {
  std::size_t found = 0;
  for (const fs::path& p : list) {
    const auto m = osprane::meta::extract_file(p);
    found += m && m->make.has_value();
    benchmark::DoNotOptimize(m);
  }
  return found;
}

void BM_ExtractFolder(benchmark::State& state) {
  const auto& list = files();
  if (list.empty()) {
    state.SkipWithError("no files to read");
    return;
  }
  std::size_t found = 0;
  for (auto _ : state) found += extract_all(list);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
  state.counters["files"] = static_cast<double>(list.size());
  state.counters["us_per_file"] = per_file_us(list.size());
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_ExtractFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the files already in memory: the parsing alone.
void BM_ExtractInMemory(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> contents;
  for (const fs::path& p : files()) {
    std::ifstream in(p, std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (contents.empty()) {
    state.SkipWithError("no files to read");
    return;
  }
  for (auto _ : state) {
    for (const auto& bytes : contents) benchmark::DoNotOptimize(osprane::meta::extract(bytes));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * contents.size()));
  state.counters["us_per_file"] = per_file_us(contents.size());
}
BENCHMARK(BM_ExtractInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef OSPRANE_BENCH_EXIV2
// libexiv2: every file opened and its EXIF, IPTC and XMP read; files it
// does not know count as read (the failure is part of its work).
std::size_t exiv2_all(const std::vector<fs::path>& list) {
  std::size_t found = 0;
  for (const fs::path& p : list) {
    try {
      auto image = Exiv2::ImageFactory::open(p.string());
      image->readMetadata();
      found += image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Make")) != image->exifData().end();
      benchmark::DoNotOptimize(image->xmpData().count() + image->iptcData().count());
    } catch (const std::exception&) {
    }
  }
  return found;
}

void quiet_exiv2() {
  static const bool once = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    return true;
  }();
  benchmark::DoNotOptimize(once);
}

void BM_Exiv2Folder(benchmark::State& state) {
  quiet_exiv2();
  const auto& list = files();
  if (list.empty()) {
    state.SkipWithError("no files to read");
    return;
  }
  std::size_t found = 0;
  for (auto _ : state) found += exiv2_all(list);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
  state.counters["us_per_file"] = per_file_us(list.size());
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_Exiv2Folder)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both side by side: each iteration reads the whole folder with ours and
// then with libexiv2, so both meet the page cache in the same state; the
// ratio is ours over theirs (below 1: we are faster).
void BM_ExtractVsExiv2(benchmark::State& state) {
  quiet_exiv2();
  const auto& list = files();
  if (list.empty()) {
    state.SkipWithError("no files to read");
    return;
  }
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(extract_all(list));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(exiv2_all(list));
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double, std::micro>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(list.size());
  state.counters["files"] = static_cast<double>(list.size());
  state.counters["ours_us_per_file"] = ours / n;
  state.counters["exiv2_us_per_file"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_ExtractVsExiv2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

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
