// The lossless JPEG decoder (ITU T.81 process 14: SOF3 frames with Huffman
// coding, one interleaved scan, predictors 0 to 7) with the Hasselblad
// variant of selection value 8: most raw files store their samples this way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ljpeg/error.h"
#include "raster/pixel_list.h"

namespace osprane::ljpeg {

using U16Samples = raster::PixelList<std::uint16_t>;

// One DC decoding table: a 10-bit lookup for the short codes and T.81's
// MAXCODE, VALPTR and MINCODE (F.2.2.3) for the longer ones.
struct Huffman {
  struct Entry {
    std::uint8_t length = 0;  // 0: no code of 10 bits or fewer starts here
    std::uint8_t symbol = 0;
  };
  static constexpr int kLookupBits = 10;

  std::array<Entry, 1u << kLookupBits> lookup{};
  std::vector<std::uint8_t> values;
  std::array<std::int32_t, 18> maxcode{};
  std::array<std::int32_t, 17> valptr{};
  std::array<std::int32_t, 17> mincode{};

  // Builds the table of one DHT entry: `counts[l - 1]` codes of length l.
  static LjpegResult<Huffman> make(const std::array<std::uint8_t, 16>& counts,
                                               std::span<const std::uint8_t> values);
};

// The markers of a stream up to and including its scan header.
struct Header {
  std::vector<std::uint8_t> ids;              // frame component ids, SOF3 order
  std::vector<std::uint8_t> sampling;         // H/V byte of each frame component
  std::vector<std::uint8_t> table_selectors;  // DC table of each scan component
  std::array<std::optional<Huffman>, 4> tables;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t restart_interval = 0;  // in MCUs; 0 when there is none
  std::size_t data_start = 0;          // first byte of the entropy-coded data
  std::uint8_t precision = 0;          // 2 to 16
  std::uint8_t predictor = 0;          // selection value 0 to 8
  std::uint8_t point_transform = 0;    // below precision
};

// A decoded frame: `height` lines of `width` MCUs of one sample per
// component, in stream order.
struct Frame {
  U16Samples samples;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t components = 0;
  std::uint8_t precision = 0;
  std::uint8_t predictor = 0;
  std::uint8_t point_transform = 0;
};

struct FrameInfo {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t components = 0;
  std::uint8_t precision = 0;
  friend bool operator==(const FrameInfo&, const FrameInfo&) = default;
};

LjpegResult<Header> parse_header(std::span<const std::uint8_t> stream);

// The frame's size and precision, reading only the header.
LjpegResult<FrameInfo> frame_info(std::span<const std::uint8_t> stream);

// The whole frame. `max_samples` bounds width × height × components.
LjpegResult<Frame> decode(std::span<const std::uint8_t> stream, std::size_t max_samples);

// The same frame decoded straight into the caller's rows: line k goes to
// out[k × stride ...], width × components samples. The caller has read the
// frame's size (frame_info) and gives room for every line, and the frame is
// not of selection value 8; a frame that does not fit is a contract failure.
// What the rows held before an error is unspecified.
LjpegResult<void> decode_into(std::span<const std::uint8_t> stream, std::size_t max_samples,
                            std::span<std::uint16_t> out, std::size_t stride);

}  // namespace osprane::ljpeg
