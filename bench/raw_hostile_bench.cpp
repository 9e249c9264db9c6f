// Peak memory of the raw sample reader on hostile files: small files whose
// layout asks for huge buffers. Each file is read in a child process of
// this binary under /usr/bin/time -v; the counter peak_rss_MB is that
// process's maximum resident set (the goal: under 200 MB), and `refused`
// says whether the reader refused the file (1) or decoded it (0).
//
//   raw_hostile_bench                 runs the benchmarks
//   raw_hostile_bench --read FILE     reads one file and exits (the child)
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "ljpeg/ljpeg_encode.h"
#include "raw/containers/tiffraw.h"
#include "tiff/reader.h"
#include "tiff/writer.h"

namespace {

using namespace osprane;
namespace fs = std::filesystem;
using ByteList = std::vector<std::uint8_t>;

std::string self_path;

struct Layout {
  std::uint32_t width, height;
  std::uint16_t samples = 1, bits = 16, compression = 1, photometric = 32803;
  std::uint32_t tile_width, tile_length;
  std::vector<ByteList> tiles;
};

ByteList write(const Layout& l) {
  tiff::IfdBuilder ifd;
  ifd.set(256, tiff::Value::long_({l.width}));
  ifd.set(257, tiff::Value::long_({l.height}));
  ifd.set(258, tiff::Value::short_(std::vector<std::uint16_t>(l.samples, l.bits)));
  ifd.set(259, tiff::Value::short_({l.compression}));
  ifd.set(262, tiff::Value::short_({l.photometric}));
  ifd.set(277, tiff::Value::short_({l.samples}));
  ifd.set_image(tiff::Tiles{l.tile_width, l.tile_length, l.tiles});
  return *tiff::TiffWriter{tiff::ByteOrder::Little, false}.write({ifd});
}

// A small real JPEG whose frame header then claims width × height.
ByteList jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> rgb(16 * 16 * 3, 128);
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(h, rgb.data(), 16, 0, 16, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
  ByteList jpeg(out, out + size);
  tjFree(out);
  tjDestroy(h);
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

// A zlib stream of that many zero bytes.
ByteList zlib(std::size_t zeros) {
  const ByteList data(zeros, 0);
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  ByteList out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// The hostile files, by name.
ByteList fixture(const std::string& name) {
  if (name == "lossy_jpeg_larger_than_its_tile") {
    // Four 256 × 256 tiles, each a JPEG claiming 65000 × 65000 pixels.
    Layout l{512, 512, 3, 8, 34892, 34892, 256, 256, {}};
    l.tiles.assign(4, jpeg_claiming(65000, 65000));
    return write(l);
  }
  if (name == "lossy_jpeg_in_huge_tiles") {
    // One 16384 × 16384 tile over 64 × 64 pixels, its JPEG as large.
    Layout l{64, 64, 3, 8, 34892, 34892, 16384, 16384, {}};
    l.tiles.assign(1, jpeg_claiming(16384, 16384));
    return write(l);
  }
  if (name == "deflate_in_huge_tiles") {
    Layout l{64, 64, 1, 16, 8, 32803, 32768, 32768, {}};
    l.tiles.assign(1, zlib(64 * 64 * 2));
    return write(l);
  }
  if (name == "ljpeg_in_huge_tiles") {
    Layout l{64, 64, 1, 16, 7, 32803, 32768, 32768, {}};
    l.tiles.assign(1, ljpeg::encode(std::vector<std::uint16_t>(64 * 64, 100), 64, 64, 1, 14, 1, 0));
    return write(l);
  }
  if (name == "jxl_in_huge_tiles") {
    Layout l{64, 64, 1, 16, 52546, 32803, 32768, 32768, {}};
    l.tiles.assign(1, ByteList{0xFF, 0x0A, 0x00, 0x00});
    return write(l);
  }
  if (name == "large_tiles_within_bounds") {
    // 2048 × 2048 deflate tiles over 16 × 16 pixels: read, into buffers of
    // the part inside the image.
    Layout l{16, 16, 1, 16, 8, 32803, 2048, 2048, {}};
    l.tiles.assign(1, zlib(std::size_t{2048} * 2048 * 2));
    return write(l);
  }
  return {};
}

int read_one(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const ByteList file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto parsed = tiff::Tiff::parse(file);
  if (!parsed) return 3;
  const auto info = parsed->ifds.front().image();
  if (!info) return 3;
  const auto data = raw::tiffraw::read_image(file, *info, false, raw::tiffraw::Packing::Msb);
  std::printf("%s\n", data ? "decoded" : data.error().message().c_str());
  return data ? 0 : 2;
}

void hostile(benchmark::State& state, const char* name) {
  const fs::path path = fs::temp_directory_path() / ("osprane_hostile_" + std::to_string(::getpid()) + ".tif");
  const ByteList bytes = fixture(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  double rss_mb = 0;
  int status = 0;
  std::string result;
  for (auto _ : state) {
    const std::string command =
        "/usr/bin/time -v '" + self_path + "' --read '" + path.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    status = pipe ? WEXITSTATUS(pclose(pipe)) : -1;
    const auto at = out.find("Maximum resident set size (kbytes): ");
    if (at == std::string::npos) return state.SkipWithError(("no /usr/bin/time report: " + out).c_str());
    rss_mb = std::strtod(out.c_str() + at + 36, nullptr) / 1024.0;
    result = out.substr(0, out.find('\n'));
  }
  std::filesystem::remove(path);
  if (status != 0 && status != 2) return state.SkipWithError(("the reader failed: " + result).c_str());
  state.counters["peak_rss_MB"] = rss_mb;
  state.counters["refused"] = status == 2 ? 1 : 0;
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.SetLabel(result);
}

BENCHMARK_CAPTURE(hostile, lossy_jpeg_larger_than_its_tile, "lossy_jpeg_larger_than_its_tile")->Iterations(1);
BENCHMARK_CAPTURE(hostile, lossy_jpeg_in_huge_tiles, "lossy_jpeg_in_huge_tiles")->Iterations(1);
BENCHMARK_CAPTURE(hostile, deflate_in_huge_tiles, "deflate_in_huge_tiles")->Iterations(1);
BENCHMARK_CAPTURE(hostile, ljpeg_in_huge_tiles, "ljpeg_in_huge_tiles")->Iterations(1);
BENCHMARK_CAPTURE(hostile, jxl_in_huge_tiles, "jxl_in_huge_tiles")->Iterations(1);
BENCHMARK_CAPTURE(hostile, large_tiles_within_bounds, "large_tiles_within_bounds")->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return read_one(argv[2]);
  self_path = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
