// Pentax Huffman rows, sequential by nature: a 24 MP PEF (6016 x 4000,
// 12 bits, made from the shared photograph when OSPRANE_SHARED_DATA or
// ../shared/data has it) decoded through the dispatcher. With PEF_BENCH_FILE
// set, the file is also written there, so that bench/pef_compare.sh can time
// dcraw on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "raw/decode.h"
#include "raw/decoders/testing/pef_encode.h"

namespace {

using namespace osprane;

const raw::testing::ByteList& pef_24mp() {
  static const raw::testing::ByteList file = [] {
    std::filesystem::path data = "../shared/data";
    if (const char* env = std::getenv("OSPRANE_SHARED_DATA")) data = env;
    const auto photo = raw::testing::load_picture(data / "images/jpeg/flower.png.im_q85_444.jpg");
    const raw::testing::Picture picture = photo ? *photo : raw::testing::synthetic_picture();
    raw::testing::PefFile f;
    f.width = 6016;
    f.height = 4000;
    f.area = {{0, 0, 6016, 4000}};
    const auto bytes = f.write(raw::testing::picture_mosaic(picture, f.width, f.height, 12, f.cfa));
    if (const char* out = std::getenv("PEF_BENCH_FILE")) {
      std::ofstream(out, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return bytes;
  }();
  return file;
}

void BM_PefHuffmanRows24MP(benchmark::State& state) {
  const auto& file = pef_24mp();
  for (auto _ : state) {
    auto image = raw::decode(file);
    if (!image) state.SkipWithError("the benchmark file does not decode");
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations() * 6016 * 4000);
}
BENCHMARK(BM_PefHuffmanRows24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
