// Canon sRAW and mRAW: CR2 files whose lossless JPEG stream holds one luma
// sample per pixel and one Cb and one Cr sample per two (4:2:2) or four
// (4:2:0) pixels. The slices are put back into three planes, two chroma
// scales are fitted against the 16-bit RGB preview the files carry, and
// every pixel is converted to 16-bit RGB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "raw/rect.h"
#include "tiff/makernote.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::cr2::sraw {

// Images reach at most this many pixels, so that 3 x width x height stays
// below 2^30.
inline constexpr std::uint64_t kMaxPixels = 357'913'942;
// The preview used for calibration holds at most this many values.
inline constexpr std::uint64_t kMaxPreviewValues = 16'777'216;
// Chroma samples are centred here.
inline constexpr float kChromaZero = 16384.0f;

// The re-assembled image: width x height luma samples and (height / v) x
// (width / 2) samples of each chroma plane.
struct Planes {
  std::vector<std::uint16_t> y;
  std::vector<std::uint16_t> cb;
  std::vector<std::uint16_t> cr;
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned v = 1;

  // Interleaved RGB, width x height x 3 values, with chroma scales kr, kb.
  U16Samples to_rgb(float kr, float kb) const;
};

// The first `count` 16-bit values of the preview bytes in the file's byte
// order.
std::vector<std::uint16_t> read_preview(io::Bytes bytes, io::ByteOrder order, std::size_t count);

// The scales (kR, kB) that best map the chroma planes onto the colours of a
// preview_width x preview_height RGB preview.
std::optional<std::pair<float, float>> chroma_scales(const Planes& planes, Rect active,
                                                     std::span<const std::uint16_t> preview,
                                                     std::size_t preview_width, std::size_t preview_height);

// The black level of the colour-data record, 0 when it has none.
float color_data_black(const std::optional<std::vector<std::uint64_t>>& words);

// What the sRAW branch needs of the CR2 decoding so far.
struct Source {
  const tiff::Tiff& tiff;
  const tiff::Ifd& raw;
  io::Bytes stream;
  const tiff::makernote::MakerNote* maker;
  bool header_only;
  io::Bytes file;
};

RawResult<RawImage> decode(const Source& source);

}  // namespace osprane::raw::vendor::cr2::sraw
