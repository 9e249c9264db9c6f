// Test support: TIFF files holding raw samples, written with the project's
// TIFF writer (DNG tags included so that outside raw readers take them),
// and the packings, predictors and compressions of their chunks.
#pragma once

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/contract.h"
#include "ljpeg/ljpeg_encode.h"
#include "tiff/image.h"
#include "tiff/reader.h"
#include "tiff/writer.h"

namespace osprane::raw::testing {

using ByteList = std::vector<std::uint8_t>;

struct RawTiff {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples_per_pixel = 1;
  std::uint16_t bits = 16;
  std::uint16_t compression = 1;
  std::uint16_t predictor = 1;
  std::uint16_t sample_format = 1;
  std::uint16_t planar = 1;
  std::uint16_t photometric = 32803;  // CFA
  bool big_endian = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> tile{};  // width, length
  std::uint32_t rows_per_strip = 0;  // 0: the height
  std::vector<ByteList> chunks{};
  bool dng = true;  // DNG version, CFA pattern and levels

  ByteList write() const {
    tiff::IfdBuilder ifd;
    ifd.set(254, tiff::Value::long_({0}));
    ifd.set(256, tiff::Value::long_({width}));
    ifd.set(257, tiff::Value::long_({height}));
    ifd.set(258, tiff::Value::short_(std::vector<std::uint16_t>(samples_per_pixel, bits)));
    ifd.set(259, tiff::Value::short_({compression}));
    ifd.set(262, tiff::Value::short_({photometric}));
    ifd.set(271, tiff::Value::ascii("Osprane"));
    ifd.set(272, tiff::Value::ascii("Test Camera"));
    ifd.set(274, tiff::Value::short_({1}));
    ifd.set(277, tiff::Value::short_({samples_per_pixel}));
    ifd.set(284, tiff::Value::short_({planar}));
    if (predictor != 1) ifd.set(317, tiff::Value::short_({predictor}));
    if (sample_format != 1) {
      ifd.set(339, tiff::Value::short_(std::vector<std::uint16_t>(samples_per_pixel, sample_format)));
    }
    if (dng) {
      ifd.set(33421, tiff::Value::short_({2, 2}));
      ifd.set(33422, tiff::Value::byte({0, 1, 1, 2}));
      ifd.set(50706, tiff::Value::byte({1, 4, 0, 0}));
      ifd.set(50708, tiff::Value::ascii("Osprane Test Camera"));
      ifd.set(50714, tiff::Value::long_({0}));
      ifd.set(50717, tiff::Value::long_({bits >= 16 ? 65535u : (1u << bits) - 1}));
      ifd.set(50721, tiff::Value::srational({{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}));
      ifd.set(50728, tiff::Value::rational({{1, 1}, {1, 1}, {1, 1}}));
    }
    if (tile) {
      ifd.set_image(tiff::Tiles{tile->first, tile->second, chunks});
    } else {
      ifd.set_image(tiff::Strips{rows_per_strip ? rows_per_strip : height, chunks});
    }
    auto out = tiff::TiffWriter{big_endian ? tiff::ByteOrder::Big : tiff::ByteOrder::Little, false}.write({ifd});
    base::require(out.has_value(), "test TIFF cannot be written");
    return *out;
  }
};

// The layout of IFD0 of a file.
inline tiff::image::ImageInfo info_of(const ByteList& file) {
  auto parsed = tiff::Tiff::parse(file);
  base::require(parsed.has_value(), "test TIFF cannot be read");
  auto info = parsed->ifds.front().image();
  base::require(info.has_value(), "test TIFF has no image layout");
  return *info;
}

// Samples packed back to back, most significant bit first, one row.
inline ByteList pack_msb(const std::vector<std::uint16_t>& samples, unsigned bits) {
  ByteList out;
  std::uint64_t acc = 0;
  unsigned n = 0;
  for (std::uint16_t s : samples) {
    acc = (acc << bits) | (s & ((1u << bits) - 1));
    n += bits;
    while (n >= 8) {
      n -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> n));
    }
  }
  if (n > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - n)));
  return out;
}

inline ByteList words16(const std::vector<std::uint16_t>& samples, bool big_endian) {
  ByteList out;
  for (std::uint16_t s : samples) {
    const std::uint8_t hi = static_cast<std::uint8_t>(s >> 8), lo = static_cast<std::uint8_t>(s);
    out.push_back(big_endian ? hi : lo);
    out.push_back(big_endian ? lo : hi);
  }
  return out;
}

inline ByteList deflate(const ByteList& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  ByteList out(size);
  base::require(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) == Z_OK,
                "test data cannot be compressed");
  out.resize(size);
  return out;
}

// The rows of a region of a mosaic, `stride` samples per image row.
inline std::vector<std::uint16_t> region(const std::vector<std::uint16_t>& image, std::size_t stride,
                                         std::size_t x, std::size_t y, std::size_t w, std::size_t h,
                                         std::size_t image_height) {
  std::vector<std::uint16_t> out(w * h, 0);
  for (std::size_t r = 0; r < h && y + r < image_height; ++r) {
    for (std::size_t c = 0; c < w && x + c < stride; ++c) out[r * w + c] = image[(y + r) * stride + x + c];
  }
  return out;
}

// A mosaic tile or strip as the DNG writer codes it: lossless JPEG with two
// components per JPEG pixel (two neighbouring samples of a row).
inline ByteList ljpeg_cfa(const std::vector<std::uint16_t>& samples, std::size_t width, std::size_t height,
                          unsigned bits, unsigned restart = 0) {
  return ljpeg::encode(samples, width / 2, height, 2, bits, 1, restart);
}

// A smooth picture with noise, like a real mosaic.
inline std::vector<std::uint16_t> mosaic(std::size_t width, std::size_t height, unsigned bits,
                                         std::uint32_t seed = 1) {
  std::vector<std::uint16_t> out(width * height);
  std::uint32_t state = seed * 2654435761u + 1;
  const double top = static_cast<double>((1u << bits) - 1);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const double base = 0.5 + 0.35 * std::sin(static_cast<double>(x) * 0.05) * std::cos(static_cast<double>(y) * 0.03);
      const double cell = ((x & 1) + (y & 1)) * 0.05;
      const double noise = static_cast<double>(state >> 20) / 4096.0 * 0.04;
      out[y * width + x] = static_cast<std::uint16_t>(std::min(top, (base + cell + noise) * top * 0.9));
    }
  }
  return out;
}

}  // namespace osprane::raw::testing
