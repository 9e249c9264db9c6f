// Our JPEG, PNG and WebP decoding to 8-bit samples, and our JPEG encoder,
// beside the libraries alone in one process on the same input:
// - decoding: libjpeg-turbo through its own API into a buffer of its own,
//   libpng's simplified API, libwebp's WebPDecodeRGB(A); both sides on one thread (our decoders call
//   the library on the caller's thread); outputs checked byte for byte;
// - encoding: the pixels of the decoded JPEG at quality 90, 4:2:0, against
//   libjpeg-turbo's integer DCT with optimised Huffman tables (as ours
//   writes them) on its one thread; ours on one thread and on the whole
//   pool. Different encoders write different bytes, so the sizes and the
//   largest and mean difference between the two decoded results are printed.
// Each side is warmed up, the sides alternate, and the median of the runs
// is printed with the ratio ours/peer.
//
// Usage: codecs_peer FILE.jpg FILE.png FILE.webp [RUNS]   (RUNS at least 5, default 9)
// The PNG must be 8-bit RGB.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "base/parallel.h"
#include "codecs/encode_jpeg.h"
#include "codecs/jpeg.h"
#include "codecs/png_codec.h"
#include "codecs/webp.h"
#include "alternate.h"
#include "turbo_encode.h"

namespace {

using namespace osprane::codecs;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> samples_of(const convert::Raw& raw) { return std::get<convert::Samples<std::uint8_t>>(raw.buf); }

// libjpeg-turbo alone: the same settings our decoder uses (RGB out, the
// default integer DCT), rows written straight into a buffer it does not clear.
struct PeerImage {
  std::unique_ptr<std::uint8_t[]> samples;
  std::size_t size = 0;
};

PeerImage libjpeg_decode(const Bytes& file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t{cinfo.output_width} * 3;
  PeerImage out{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[stride * cinfo.output_height]),
                stride * cinfo.output_height};
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = out.samples.get() + (cinfo.output_scanline + i) * stride;
    jpeg_read_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// libpng alone through its simplified API, to 8-bit RGB.
Bytes libpng_decode(const Bytes& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = PNG_FORMAT_RGB;
  Bytes out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  return out;
}

// libjpeg-turbo's own encoder: quality 90, 4:2:0, integer DCT, optimised
// Huffman tables, into memory.
Bytes libjpeg_encode(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
  return osprane::bench::turbo_encode_rgb(rgb, width, height, 90, true);
}

}  // namespace

using osprane::bench::compare;
using osprane::bench::median;
using osprane::bench::seconds;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: codecs_peer FILE.jpg FILE.png FILE.webp [RUNS]\n");
    return 2;
  }
  const int runs = argc > 4 ? std::max(5, std::atoi(argv[4])) : 9;
  const Bytes jpeg_file = read_file(argv[1]);
  const Bytes png_file = read_file(argv[2]);
  const Bytes webp_file = read_file(argv[3]);

  // The outputs first: a comparison of different work counts for nothing.
  const auto ours_jpeg = jpeg::decode_primary(jpeg_file, 3);
  const PeerImage peer_jpeg = libjpeg_decode(jpeg_file);
  if (!ours_jpeg || samples_of(*ours_jpeg).size() != peer_jpeg.size ||
      std::memcmp(samples_of(*ours_jpeg).data(), peer_jpeg.samples.get(), peer_jpeg.size) != 0) {
    std::fprintf(stderr, "JPEG: our samples differ from libjpeg-turbo's\n");
    return 1;
  }
  const auto ours_png = png_codec::decode_samples(png_file, {});
  if (!ours_png || ours_png->bits != 8 || ours_png->has_alpha || !std::ranges::equal(samples_of(*ours_png), libpng_decode(png_file))) {
    std::fprintf(stderr, "PNG: our samples differ from libpng's (or the file is not 8-bit RGB)\n");
    return 1;
  }
  const auto ours_webp = webp::decode_samples(webp_file, {});
  if (!ours_webp) {
    std::fprintf(stderr, "WebP: %s\n", ours_webp.error().message().c_str());
    return 1;
  }
  const bool alpha = ours_webp->has_alpha;
  int w = 0, h = 0;
  std::uint8_t* peer_webp = alpha ? WebPDecodeRGBA(webp_file.data(), webp_file.size(), &w, &h)
                                  : WebPDecodeRGB(webp_file.data(), webp_file.size(), &w, &h);
  const std::size_t webp_size = std::size_t(w) * h * (alpha ? 4 : 3);
  const bool webp_equal = peer_webp && samples_of(*ours_webp).size() == webp_size &&
                          std::memcmp(samples_of(*ours_webp).data(), peer_webp, webp_size) == 0;
  WebPFree(peer_webp);
  if (!webp_equal) {
    std::fprintf(stderr, "WebP: our samples differ from libwebp's\n");
    return 1;
  }
  std::printf("outputs checked equal: JPEG %zux%zu RGB, PNG %zux%zu RGB, WebP %dx%d %s\n", ours_jpeg->width,
              ours_jpeg->height, ours_png->width, ours_png->height, w, h, alpha ? "RGBA" : "RGB");

  compare("JPEG decode, threads 1/1", runs, [&] { (void)jpeg::decode_primary(jpeg_file, 3); },
          [&] { (void)libjpeg_decode(jpeg_file); });
  compare("PNG decode, threads 1/1", runs, [&] { (void)png_codec::decode_samples(png_file, {}); },
          [&] { (void)libpng_decode(png_file); });
  compare("WebP decode, threads 1/1", runs, [&] { (void)webp::decode_samples(webp_file, {}); },
          [&] {
            int pw = 0, ph = 0;
            WebPFree(alpha ? WebPDecodeRGBA(webp_file.data(), webp_file.size(), &pw, &ph)
                           : WebPDecodeRGB(webp_file.data(), webp_file.size(), &pw, &ph));
          });

  // Encoding the decoded JPEG's pixels.
  const auto rgb = samples_of(*ours_jpeg);
  const auto width = static_cast<std::uint32_t>(ours_jpeg->width);
  const auto height = static_cast<std::uint32_t>(ours_jpeg->height);
  EncodeImage image{EncodeSamples{EncodeSamples::U8(rgb)}, width, height, 3};
  const auto encode_ours = [&] {
    return encode::encode_jpeg(image, 90, static_cast<std::uint8_t>(JpegSubsampling::S420), {});
  };
  const auto ours_file = encode_ours();
  const Bytes peer_file = libjpeg_encode(rgb, width, height);
  if (!ours_file) {
    std::fprintf(stderr, "JPEG encode: %s\n", ours_file.error().message().c_str());
    return 1;
  }
  const auto ours_back = jpeg::decode_primary(*ours_file, 3);
  const auto peer_back = jpeg::decode_primary(peer_file, 3);
  if (!ours_back || !peer_back || samples_of(*ours_back).size() != samples_of(*peer_back).size()) {
    std::fprintf(stderr, "JPEG encode: the two files do not decode to the same size\n");
    return 1;
  }
  int largest = 0;
  double total = 0;
  const auto a = samples_of(*ours_back);
  const auto b = samples_of(*peer_back);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    largest = std::max(largest, d);
    total += d;
  }
  std::printf("JPEG encode q90 4:2:0: ours %zu bytes, libjpeg-turbo %zu bytes; decoded, they differ by at most %d "
              "(mean %.3f)\n",
              ours_file->size(), peer_file.size(), largest, total / double(a.size()));
  {
    osprane::base::PoolThreadLimit one(1);
    compare("JPEG encode, threads 1/1", runs, [&] { (void)encode_ours(); }, [&] { (void)libjpeg_encode(rgb, width, height); });
  }
  compare("JPEG encode, threads " + std::to_string(osprane::base::pool_threads()) + "/1", runs,
          [&] { (void)encode_ours(); }, [&] { (void)libjpeg_encode(rgb, width, height); });
  return 0;
}
