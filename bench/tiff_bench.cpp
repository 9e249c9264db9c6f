// Reading TIFF directories with their image layouts: the per-file work of
// raw probing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tiff/image.h"
#include "tiff/reader.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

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

// A parse of the whole directory tree plus the image layout of every
// directory, as raw probing does it.
void read_tiff(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  if (file.empty()) {
    state.SkipWithError("shared sample files are absent (set OSPRANE_SHARED_DATA)");
    return;
  }
  const tiff::Bytes bytes(file.data(), file.size());
  std::size_t entries = 0;
  for (auto _ : state) {
    const auto parsed = tiff::Tiff::parse_with(bytes, tiff::TiffLimits::raw());
    if (!parsed) {
      state.SkipWithError(parsed.error().message().c_str());
      return;
    }
    entries = 0;
    for (const tiff::Ifd* ifd : parsed->all_ifds()) {
      entries += ifd->entries.size();
      if (const auto info = ifd->image()) benchmark::DoNotOptimize(info->chunks(file.size()));
    }
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_ReadIfds_Dng(benchmark::State& state) {
  static const auto file = load("dng/exiv2_IMG_1361_iPhone.dng");
  read_tiff(state, file);
}
BENCHMARK(BM_ReadIfds_Dng);

void BM_ReadIfds_Cr2(benchmark::State& state) {
  static const auto file = load("raw/canon/exiftool_CanonRaw.cr2");
  read_tiff(state, file);
}
BENCHMARK(BM_ReadIfds_Cr2);

void BM_ReadIfds_Arw(benchmark::State& state) {
  static const auto file = load("raw/sony/filetype_fixture-sony-zv-e10.arw");
  read_tiff(state, file);
}
BENCHMARK(BM_ReadIfds_Arw);

// A stream written here: 4 directories, each with 120 tags, an EXIF child
// and 64 strips; needs no sample files.
void BM_ReadIfds_Written(benchmark::State& state) {
  static const auto file = [] {
    std::vector<tiff::IfdBuilder> chain;
    for (int d = 0; d < 4; ++d) {
      tiff::IfdBuilder b;
      for (std::uint16_t t = 0; t < 120; ++t) b.set(static_cast<std::uint16_t>(1000 + t), tiff::Value::long_({t, 2u, 3u}));
      b.set(tiff::tag::ImageWidth, tiff::Value::long_({64}));
      b.set(tiff::tag::ImageLength, tiff::Value::long_({64}));
      tiff::IfdBuilder exif;
      exif.set(tiff::tag::ExposureTime, tiff::Value::rational({{1, 250}}))
          .set(tiff::tag::DateTimeOriginal, tiff::Value::ascii("2024:05:01 10:15:30"));
      b.set_child(tiff::tag::ExifIfd, exif);
      tiff::Strips strips{1, std::vector<std::vector<std::uint8_t>>(64, std::vector<std::uint8_t>(64, 7))};
      b.set_image(strips);
      chain.push_back(b);
    }
    return *tiff::TiffWriter{}.write(chain);
  }();
  read_tiff(state, file);
}
BENCHMARK(BM_ReadIfds_Written);

}  // namespace
