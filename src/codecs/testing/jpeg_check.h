// Test support for the JPEG writers: the marker segments of a file, a
// reference decode through libjpeg-turbo, synthetic photos and PSNR.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace osprane::codecs::testing {

struct SegmentView {
  std::uint8_t marker;
  std::vector<std::uint8_t> payload;  // without marker and length
};

// The segments from SOI up to and including SOS (SOI itself not listed).
std::vector<SegmentView> header_segments(const std::vector<std::uint8_t>& jpeg);

// The markers inside the entropy-coded data after the first SOS (RSTn, EOI).
std::vector<std::uint8_t> scan_markers(const std::vector<std::uint8_t>& jpeg);

struct Rgb8 {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel
};

// Decoded by libjpeg-turbo to RGB; nothing when it refuses the file.
std::optional<Rgb8> decode_rgb(const std::vector<std::uint8_t>& jpeg);

// A photo-like test picture: smooth gradients, edges and fine texture, with
// `channels` bytes per pixel (alpha 255).
std::vector<std::uint8_t> synthetic_photo(int width, int height, int channels);

// PSNR in dB of `b` against `a` over the first three channels of pixels of
// `a_channels` and 3 bytes.
double psnr(const std::vector<std::uint8_t>& a, int a_channels, const std::vector<std::uint8_t>& b_rgb);

}  // namespace osprane::codecs::testing
