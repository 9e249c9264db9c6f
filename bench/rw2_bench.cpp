// Panasonic RW2 on 24 MP pictures (6048 x 4032) made from the shared
// photograph when OSPRANE_SHARED_DATA or ../shared/data has it: the format 8
// strips (eight strips, 14 bits) decoded at 1 and 8 pool threads, and a
// plain-block file (raw format 5, 12 bits, rotated chunks) through the
// dispatcher. With RW2_BENCH_DIR set, both files are also written there, so
// that bench/rw2_compare.sh can time dcraw and LibRaw on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/parallel.h"
#include "raw/decode.h"
#include "raw/decoders/rw2.h"
#include "raw/decoders/testing/rw2_files.h"

namespace {

using namespace osprane;

constexpr std::uint32_t kWidth = 6048;
constexpr std::uint32_t kHeight = 4032;

raw::testing::Picture picture() {
  std::filesystem::path data = "../shared/data";
  if (const char* env = std::getenv("OSPRANE_SHARED_DATA")) data = env;
  const auto photo = raw::testing::load_picture(data / "images/jpeg/flower.png.im_q85_444.jpg");
  return photo ? *photo : raw::testing::synthetic_picture();
}

void keep(const raw::testing::ByteList& bytes, const char* name) {
  if (const char* dir = std::getenv("RW2_BENCH_DIR")) {
    std::ofstream(std::filesystem::path(dir) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

const raw::testing::ByteList& format8_file() {
  static const raw::testing::ByteList file = [] {
    raw::testing::Rw2File f;
    f.width = kWidth;
    f.height = kHeight;
    f.raw_format = 8;
    f.bits = 14;
    const auto mosaic = raw::testing::picture_mosaic(picture(), kWidth, kHeight, 14, raw::Cfa::bayer_static("RGGB"));
    std::vector<raw::testing::Rw2StripWriter> strips;
    for (std::uint32_t j = 0; j < 8; ++j) {
      f.strip_widths.push_back(kWidth / 8);
      strips.push_back(raw::testing::rw2_format8_strip(mosaic, kWidth, kHeight, j * kWidth / 8, kWidth / 8, f.codes));
    }
    auto bytes = f.write({}, strips);
    keep(bytes, "format8.rw2");
    return bytes;
  }();
  return file;
}

const raw::testing::ByteList& plain_file() {
  static const raw::testing::ByteList file = [] {
    raw::testing::Rw2File f;
    f.width = kWidth;
    f.height = kHeight;
    f.raw_format = 5;
    f.bits = 12;
    const auto mosaic = raw::testing::picture_mosaic(picture(), kWidth, kHeight, 12, raw::Cfa::bayer_static("RGGB"));
    auto bytes = f.write(raw::testing::rw2_rotated(raw::testing::rw2_plain_blocks(mosaic, 12)));
    keep(bytes, "plain5.rw2");
    return bytes;
  }();
  return file;
}

void BM_Rw2Format8Strips24MP(benchmark::State& state) {
  const auto& file = format8_file();
  const auto tiff = tiff::Tiff::parse(file);
  const auto format = raw::vendor::rw2::format8(tiff->ifds.front(), tiff->byte_order, file, kWidth, kHeight);
  if (!format) {
    state.SkipWithError("the benchmark file does not read");
    return;
  }
  const base::PoolThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint16_t> out(std::size_t{kWidth} * kHeight);
  for (auto _ : state) {
    if (!raw::vendor::rw2::decode_strips(format->strips, format->table, kWidth, out)) {
      state.SkipWithError("the benchmark strips do not decode");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Rw2Format8Strips24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rw2PlainBlocksDecode24MP(benchmark::State& state) {
  const auto& file = plain_file();
  for (auto _ : state) {
    auto image = raw::decode(file);
    if (!image) state.SkipWithError("the benchmark file does not decode");
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Rw2PlainBlocksDecode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
