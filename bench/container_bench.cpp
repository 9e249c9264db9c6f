// Walking image containers for their EXIF, XMP and IPTC blocks: the
// per-file metadata work of importing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "meta/container.h"
#include "meta/cr3.h"

namespace {

using namespace osprane;

std::optional<std::filesystem::path> shared_data() {
  if (const char* env = std::getenv("OSPRANE_SHARED_DATA"); env && *env) return std::filesystem::path(env);
  for (const char* candidate : {"../shared/data", "../../shared/data", "../../../shared/data"}) {
    if (std::filesystem::is_directory(candidate)) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> load(const std::string& relative) {
  const auto dir = shared_data();
  if (!dir) return {};
  std::ifstream in(*dir / relative, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void walk(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  if (file.empty()) {
    state.SkipWithError("shared sample files are absent (set OSPRANE_SHARED_DATA)");
    return;
  }
  const meta::container::Bytes bytes(file.data(), file.size());
  for (auto _ : state) {
    const auto e = meta::container::embedded(bytes);
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_ContainerWalk_LightroomJpeg(benchmark::State& state) {
  static const auto file = load("images/jpeg/mei_Canon_EOS-1D_Mark_III_via_Lightroom.jpg");
  walk(state, file);
}
BENCHMARK(BM_ContainerWalk_LightroomJpeg);

void BM_ContainerWalk_Png(benchmark::State& state) {
  static const auto file = load("images/png/pil_exif.png");
  walk(state, file);
}
BENCHMARK(BM_ContainerWalk_Png);

void BM_ContainerWalk_Tiff(benchmark::State& state) {
  static const auto file = load("metadata/exifr/tif-with-iptc-icc-xmp.tif");
  walk(state, file);
}
BENCHMARK(BM_ContainerWalk_Tiff);

void BM_ContainerWalk_Cr3(benchmark::State& state) {
  static const auto file = load("raw/canon/exiv2_Canon-R6-pruned.CR3");
  walk(state, file);
}
BENCHMARK(BM_ContainerWalk_Cr3);

void BM_ContainerWalk_Raf(benchmark::State& state) {
  static const auto file = load("raw/fujifilm/exiftool_FujiFilm.raf");
  walk(state, file);
}
BENCHMARK(BM_ContainerWalk_Raf);

}  // namespace
