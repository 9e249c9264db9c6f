#include "codecs/testing/jpeg_check.h"

#include <algorithm>
#include <cmath>

#include <turbojpeg.h>

namespace osprane::codecs::testing {

std::vector<SegmentView> header_segments(const std::vector<std::uint8_t>& jpeg) {
  std::vector<SegmentView> out;
  std::size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF) {
    const std::uint8_t marker = jpeg[p + 1];
    const std::size_t length = std::size_t{jpeg[p + 2]} << 8 | jpeg[p + 3];
    if (length < 2 || p + 2 + length > jpeg.size()) break;
    out.push_back({marker, {jpeg.begin() + p + 4, jpeg.begin() + p + 2 + length}});
    p += 2 + length;
    if (marker == 0xDA) break;
  }
  return out;
}

std::vector<std::uint8_t> scan_markers(const std::vector<std::uint8_t>& jpeg) {
  std::size_t p = 2;
  while (p + 4 <= jpeg.size()) {
    const std::uint8_t marker = jpeg[p + 1];
    p += 2 + (std::size_t{jpeg[p + 2]} << 8 | jpeg[p + 3]);
    if (marker == 0xDA) break;
  }
  std::vector<std::uint8_t> markers;
  for (; p + 1 < jpeg.size(); ++p)
    if (jpeg[p] == 0xFF && jpeg[p + 1] != 0x00) markers.push_back(jpeg[++p]);
  return markers;
}

std::optional<Rgb8> decode_rgb(const std::vector<std::uint8_t>& jpeg) {
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = 0, space = 0;
  std::optional<Rgb8> out;
  if (tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &ht, &sub, &space) == 0) {
    Rgb8 img{w, ht, std::vector<std::uint8_t>(std::size_t(w) * ht * 3)};
    if (tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), img.rgb.data(), w, 0, ht, TJPF_RGB,
                      TJFLAG_ACCURATEDCT) == 0)
      out = std::move(img);
  }
  tjDestroy(h);
  return out;
}

std::vector<std::uint8_t> synthetic_photo(int width, int height, int channels) {
  std::vector<std::uint8_t> px(std::size_t(width) * height * channels);
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>((seed >> 24) & 15) - 7.5;
      const double u = double(x) / width, v = double(y) / height;
      const bool edge = ((x / 37) + (y / 23)) % 5 == 0;
      const double base[3] = {40 + 170 * u + 20 * std::sin(y * 0.05), 60 + 120 * v + 30 * std::cos(x * 0.11),
                              200 - 150 * u * v};
      std::uint8_t* p = px.data() + (std::size_t(y) * width + x) * channels;
      for (int c = 0; c < std::min(channels, 3); ++c) {
        const double value = base[c] + noise + (edge ? 40 : 0);
        p[c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
      }
      if (channels == 2 || channels == 4) p[channels - 1] = 255;
    }
  }
  return px;
}

double psnr(const std::vector<std::uint8_t>& a, int a_channels, const std::vector<std::uint8_t>& b_rgb) {
  const std::size_t n = b_rgb.size() / 3;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[i * a_channels + c]) - b_rgb[i * 3 + c];
      sum += d * d;
    }
  const double mse = sum / (3.0 * n);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace osprane::codecs::testing
