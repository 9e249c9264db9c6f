// Writing a smart preview of a 2560 × 1707 picture beside libjpeg-turbo
// writing the same 8-bit pixels the way `cjpeg -quality 97` does (its
// defaults: 4:2:0, integer DCT, standard Huffman tables), in one process.
// Ours starts from the linear floats and does more: the highlight scale,
// the sRGB coding of every sample and the header, then its own baseline
// encoder at quality 97, 4:2:0, with Huffman tables fitted to the picture.
// A second peer row turns on libjpeg-turbo's table fitting as well
// (`cjpeg -quality 97 -optimize`). Ours runs on one thread and on the whole
// pool; the peer always on its one thread. The outputs are checked: both
// files decode to 2560 × 1707 and their largest and mean sample difference
// is printed with the sizes. Sides are warmed up and alternate; medians.
//
// Usage: smart_preview_compare [PHOTO] [RUNS]   (RUNS at least 5, default 9;
// PHOTO is loaded through the library's loader at 2560 pixels and cropped
// or tiled to 2560 × 1707; without one a shared sample photo is used)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "base/parallel.h"
#include "codecs/decode.h"
#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "engine/files.h"
#include "engine/smart/preview_file.h"
#include "alternate.h"
#include "turbo_encode.h"

namespace {

using namespace osprane;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t WIDTH = 2560;
constexpr std::size_t HEIGHT = 1707;

Bytes libjpeg_encode(const std::vector<std::uint8_t>& rgb, bool optimize) {
  return bench::turbo_encode_rgb(rgb, WIDTH, HEIGHT, 97, optimize);
}

// The 8-bit sRGB codes of a decoded JPEG.
std::vector<std::uint8_t> codes_of(std::span<const std::uint8_t> jpeg) {
  auto decoded = codecs::decode(io::Bytes(jpeg.data(), jpeg.size()), {});
  if (!decoded || decoded->width != WIDTH || decoded->height != HEIGHT) {
    std::fprintf(stderr, "an output does not decode to %zux%zu\n", WIDTH, HEIGHT);
    std::exit(1);
  }
  const auto srgb = decoded->to_srgb8();
  std::vector<std::uint8_t> out;
  out.reserve(WIDTH * HEIGHT * 3);
  for (const auto& p : srgb.pixels) out.insert(out.end(), p.begin(), p.begin() + 3);
  return out;
}

}  // namespace

using osprane::bench::compare;
using osprane::bench::median;
using osprane::bench::seconds;

int main(int argc, char** argv) {
  std::string photo = std::string(OSPRANE_SHARED_DATA_DIR) + "/images/jpeg/oiio_ultrahdr_sky.jpg";
  int runs = 9;
  if (argc > 1 && argv[1][0] != '\0') photo = argv[1];
  if (argc > 2) runs = std::max(5, std::atoi(argv[2]));
  auto loaded = engine::files::load(photo, WIDTH);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  const auto& source = loaded->first;
  // Crop or tile the loaded picture to the benchmark size, with a few
  // highlights above 1 so the scale has work to do.
  engine::smart::LinearImage image;
  image.width = WIDTH;
  image.height = HEIGHT;
  image.pixels.resize(WIDTH * HEIGHT);
  for (std::size_t y = 0; y < HEIGHT; ++y) {
    for (std::size_t x = 0; x < WIDTH; ++x) {
      auto p = source.at(x % source.width, y % source.height);
      if ((x / 64 + y / 64) % 97 == 0) p = {p[0] * 3.0f, p[1] * 3.0f, p[2] * 3.0f};
      image.pixels[y * WIDTH + x] = p;
    }
  }

  const auto ours = engine::smart::encode(image, std::nullopt);
  if (!ours) {
    std::fprintf(stderr, "%s\n", ours->size() ? "" : ours.error().c_str());
    return 1;
  }
  // The peer's input: the very codes our file holds before JPEG coding,
  // recovered exactly by coding the same linear values through our step.
  const float scale = engine::smart::scale_of(image);
  std::vector<std::uint8_t> rgb(WIDTH * HEIGHT * 3);
  {
    // Round trip through a one-pixel-wide smart preview is lossy; use the
    // rule itself, which is cheap, to make the 8-bit input.
    for (std::size_t i = 0; i < WIDTH * HEIGHT; ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        double v = static_cast<double>(image.pixels[i][c]) / scale;
        v = std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0);
        const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        rgb[i * 3 + c] = static_cast<std::uint8_t>(std::clamp(std::floor(e * 255.0 + 0.5), 0.0, 255.0));
      }
    }
  }
  const Bytes peer = libjpeg_encode(rgb, false);
  const Bytes peer_opt = libjpeg_encode(rgb, true);
  const auto header_end = std::find(ours->begin() + 6, ours->end(), '\n') + 1;
  const std::span<const std::uint8_t> ours_jpeg(&*header_end, static_cast<std::size_t>(ours->end() - header_end));
  const auto a = codes_of(ours_jpeg);
  const auto b = codes_of(peer);
  int worst = 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(int{a[i]} - int{b[i]});
    worst = std::max(worst, d);
    sum += d;
  }
  std::printf("picture %zux%zu from %s, scale %.3f\n", WIDTH, HEIGHT, photo.c_str(), static_cast<double>(scale));
  std::printf("sizes: ours %zu bytes (smart preview), peer %zu bytes, peer -optimize %zu bytes; decoded difference "
              "max %d mean %.3f\n",
              ours->size(), peer.size(), peer_opt.size(), worst, sum / static_cast<double>(a.size()));
  // The JPEG step alone: our encoder on the very bytes the peer gets.
  raster::Image<raster::Rgba8> rgba;
  rgba.width = WIDTH;
  rgba.height = HEIGHT;
  rgba.pixels.resize(WIDTH * HEIGHT);
  for (std::size_t i = 0; i < WIDTH * HEIGHT; ++i) rgba.pixels[i] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255};
  auto our_jpeg = [&] {
    return codecs::encode::encode_jpeg(codecs::EncodeImage::rgba8(rgba), 97,
                                       static_cast<std::uint8_t>(codecs::JpegSubsampling::S420), {});
  };
  std::printf("our JPEG step alone writes %zu bytes\n", our_jpeg()->size());
  {
    base::PoolThreadLimit one(1);
    compare("JPEG step alone vs cjpeg -quality 97, threads 1/1", runs, [&] { (void)our_jpeg(); },
            [&] { (void)libjpeg_encode(rgb, false); });
    compare("scale selection alone, threads 1 (peer: nothing)", runs,
            [&] { (void)engine::smart::scale_of(image); }, [] {});
    compare("smart preview vs cjpeg -quality 97, threads 1/1", runs,
            [&] { (void)engine::smart::encode(image, std::nullopt); }, [&] { (void)libjpeg_encode(rgb, false); });
    compare("smart preview vs cjpeg -quality 97 -optimize, threads 1/1", runs,
            [&] { (void)engine::smart::encode(image, std::nullopt); }, [&] { (void)libjpeg_encode(rgb, true); });
  }
  const std::string pool = std::to_string(base::pool_threads());
  compare("JPEG step alone vs cjpeg -quality 97, threads " + pool + "/1", runs, [&] { (void)our_jpeg(); },
          [&] { (void)libjpeg_encode(rgb, false); });
  compare("smart preview vs cjpeg -quality 97, threads " + pool + "/1", runs,
          [&] { (void)engine::smart::encode(image, std::nullopt); }, [&] { (void)libjpeg_encode(rgb, false); });
  compare("smart preview vs cjpeg -quality 97 -optimize, threads " + pool + "/1", runs,
          [&] { (void)engine::smart::encode(image, std::nullopt); }, [&] { (void)libjpeg_encode(rgb, true); });
  return 0;
}
