// Our baseline JPEG encoder beside libjpeg-turbo in one process, on the same
// pixels: a photo brought to 2560 × 1707 (a smart preview's size) as 8-bit
// RGB, quality 97, 4:2:0, optimised Huffman tables on both sides, the peer
// with its integer DCT (the default that `cjpeg -quality 97 -optimize`
// uses). libjpeg-turbo encodes on one thread; ours runs on one thread and on
// the whole pool. Different encoders write different bytes, so both sizes
// and both decoded PSNRs against the source pixels are printed. Each side is
// warmed up, the sides alternate, and the median is printed with ours/peer.
//
// Usage: jpeg_encode_compare FILE.jpg [RUNS [OUT.ppm]]   (RUNS at least 5,
// default 9). OUT.ppm receives the pixels, so command-line encoders such as
// `cjpeg -quality 97` can be timed on exactly the same picture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <jpeglib.h>

#include "base/hash.h"
#include "base/parallel.h"
#include "codecs/encode_jpeg.h"
#include "codecs/jpeg.h"
#include "alternate.h"
#include "turbo_encode.h"

namespace {

using namespace osprane::codecs;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t WIDTH = 2560, HEIGHT = 1707;
constexpr int QUALITY = 97;

Bytes read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> samples_of(const convert::Raw& raw) { return std::get<convert::Samples<std::uint8_t>>(raw.buf); }

// Bilinear resampling of 8-bit RGB to WIDTH × HEIGHT (a real photo's
// detail, not a synthetic pattern, decides how hard the entropy coder works).
Bytes resample(std::span<const std::uint8_t> src, std::size_t sw, std::size_t sh) {
  Bytes out(std::size_t{WIDTH} * HEIGHT * 3);
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    const double fy = (y + 0.5) * double(sh) / HEIGHT - 0.5;
    const auto y0 = std::size_t(std::clamp(std::floor(fy), 0.0, double(sh - 1)));
    const std::size_t y1 = std::min(y0 + 1, sh - 1);
    const double wy = std::clamp(fy - double(y0), 0.0, 1.0);
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const double fx = (x + 0.5) * double(sw) / WIDTH - 0.5;
      const auto x0 = std::size_t(std::clamp(std::floor(fx), 0.0, double(sw - 1)));
      const std::size_t x1 = std::min(x0 + 1, sw - 1);
      const double wx = std::clamp(fx - double(x0), 0.0, 1.0);
      for (int c = 0; c < 3; ++c) {
        const auto at = [&](std::size_t yy, std::size_t xx) { return double(src[(yy * sw + xx) * 3 + c]); };
        const double v = (at(y0, x0) * (1 - wx) + at(y0, x1) * wx) * (1 - wy) + (at(y1, x0) * (1 - wx) + at(y1, x1) * wx) * wy;
        out[(std::size_t{y} * WIDTH + x) * 3 + c] = static_cast<std::uint8_t>(std::lround(v));
      }
    }
  }
  return out;
}

Bytes libjpeg_encode(std::span<const std::uint8_t> rgb) {
  return osprane::bench::turbo_encode_rgb(rgb, WIDTH, HEIGHT, QUALITY, true);
}

// PSNR of a file's decoded RGB against the source pixels; -1 when it does not decode.
double psnr(const Bytes& file, std::span<const std::uint8_t> source) {
  const auto back = jpeg::decode_primary(file, 3);
  if (!back || samples_of(*back).size() != source.size()) return -1;
  const auto s = samples_of(*back);
  double sum = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double d = double(s[i]) - double(source[i]);
    sum += d * d;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(s.size()) / sum);
}

}  // namespace

using osprane::bench::compare;
using osprane::bench::median;
using osprane::bench::seconds;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jpeg_encode_compare FILE.jpg [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 9;
  const auto photo = jpeg::decode_primary(read_file(argv[1]), 3);
  if (!photo) {
    std::fprintf(stderr, "%s: not a JPEG we can decode\n", argv[1]);
    return 1;
  }
  const Bytes rgb = resample(samples_of(*photo), photo->width, photo->height);
  if (argc > 3) {
    std::ofstream ppm(argv[3], std::ios::binary);
    ppm << "P6\n" << WIDTH << " " << HEIGHT << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }
  EncodeImage image{EncodeSamples{EncodeSamples::U8(rgb)}, WIDTH, HEIGHT, 3};
  const auto ours = [&] { return encode::encode_jpeg(image, QUALITY, static_cast<std::uint8_t>(JpegSubsampling::S420), {}); };
  const auto ours_file = ours();
  if (!ours_file) {
    std::fprintf(stderr, "JPEG encode: %s\n", ours_file.error().message().c_str());
    return 1;
  }
  const Bytes peer_file = libjpeg_encode(rgb);
  // Speed work must not change the bytes: the digest shows it from run to run.
  std::printf("ours fnv1a64 %llu\n",
              static_cast<unsigned long long>(osprane::base::fnv1a64(
                  std::string_view(reinterpret_cast<const char*>(ours_file->data()), ours_file->size()))));
  std::printf("%ux%u RGB, quality %d, 4:2:0: ours %zu bytes PSNR %.3f dB; libjpeg-turbo %zu bytes PSNR %.3f dB; "
              "size ours/peer %.3f\n",
              WIDTH, HEIGHT, QUALITY, ours_file->size(), psnr(*ours_file, rgb), peer_file.size(), psnr(peer_file, rgb),
              double(ours_file->size()) / double(peer_file.size()));
  {
    osprane::base::PoolThreadLimit one(1);
    compare("JPEG encode, threads 1/1", runs, [&] { (void)ours(); }, [&] { (void)libjpeg_encode(rgb); });
  }
  compare("JPEG encode, threads " + std::to_string(osprane::base::pool_threads()) + "/1", runs, [&] { (void)ours(); },
          [&] { (void)libjpeg_encode(rgb); });
  return 0;
}
