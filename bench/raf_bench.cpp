// Fujifilm compressed stripes: a 24 MP lossless 14-bit Bayer RAF (6048 x
// 4002, made from the shared photograph when OSPRANE_SHARED_DATA or
// ../shared/data has it), its stripes decoded on 1 and 8 pool threads, and
// the whole file through the dispatcher. With RAF_BENCH_FILE set, the file is
// also written there, so that bench/raf_compare.sh can time LibRaw's
// unprocessed_raw on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/parallel.h"
#include "raw/codecs/raf_stripes.h"
#include "raw/decode.h"
#include "raw/decoders/testing/raf_files.h"

namespace {

using namespace osprane;

constexpr std::size_t kWidth = 6048, kHeight = 4002;

struct Fixture {
  raw::testing::ByteList file;
  raw::testing::ByteList stream;
};

const Fixture& raf_24mp() {
  static const Fixture fixture = [] {
    std::filesystem::path data = "../shared/data";
    if (const char* env = std::getenv("OSPRANE_SHARED_DATA")) data = env;
    const auto photo = raw::testing::load_picture(data / "images/jpeg/flower.png.im_q85_444.jpg");
    const raw::testing::Picture picture = photo ? *photo : raw::testing::synthetic_picture();
    raw::testing::RafFile f;
    f.width = kWidth;
    f.height = kHeight;
    f.bits = 14;
    f.packing = raw::testing::RafPacking::Compressed;
    f.mode = 2;
    f.camera = "X-A5";
    const auto samples = raw::testing::picture_mosaic(picture, kWidth, kHeight, 14, f.cfa());
    Fixture out{f.write(samples), f.pack(samples)};
    if (const char* path = std::getenv("RAF_BENCH_FILE")) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(out.file.data()), static_cast<std::streamsize>(out.file.size()));
    }
    return out;
  }();
  return fixture;
}

void BM_RafStripes24MP(benchmark::State& state) {
  const auto& stream = raf_24mp().stream;
  base::PoolThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto samples = raw::vendor::rafc::decode(stream, kWidth, kHeight, 14, false, false);
    if (!samples) state.SkipWithError("the benchmark stream does not decode");
    benchmark::DoNotOptimize(samples);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth * kHeight));
}
BENCHMARK(BM_RafStripes24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RafCompressedFile24MP(benchmark::State& state) {
  const auto& file = raf_24mp().file;
  for (auto _ : state) {
    auto image = raw::decode(file);
    if (!image) state.SkipWithError("the benchmark file does not decode");
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth * kHeight));
}
BENCHMARK(BM_RafCompressedFile24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
