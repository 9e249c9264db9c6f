// The lossless JPEG decoders on arbitrary bytes. The first byte picks the
// entry point (header queries, full frames, subsampled frames either way,
// decoding into caller rows); the rest is the stream. A full frame that
// decodes is coded again with the encoder and must decode to the same
// samples.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ljpeg/ljpeg.h"
#include "ljpeg/ljpeg_encode.h"
#include "ljpeg/ljpeg_subsampled.h"

using namespace osprane::ljpeg;

namespace {

// Frames up to this many samples keep each run short.
constexpr std::size_t kMaxSamples = std::size_t{1} << 20;

void round_trip(const Frame& frame) {
  if (frame.predictor < 1 || frame.predictor > 7 || frame.width >= 65536 || frame.height >= 65536 ||
      frame.samples.empty()) {
    return;
  }
  const std::span<const std::uint16_t> samples(frame.samples.data(), frame.samples.size());
  const auto stream = encode(samples, frame.width, frame.height, frame.components, frame.precision,
                             frame.predictor, 0);
  const auto again = decode(stream, frame.samples.size());
  if (!again || !(again->samples == frame.samples)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  switch (mode % 5) {
    case 0:
      (void)frame_info(stream);
      (void)frame_info_subsampled(stream);
      break;
    case 1:
      if (const auto frame = decode(stream, kMaxSamples)) round_trip(*frame);
      break;
    case 2:
    case 3:
      (void)decode_subsampled(stream, kMaxSamples, mode % 5 == 3);
      break;
    case 4: {
      // Into rows wider than the frame's lines, as for a tile inside an image.
      const auto header = parse_header(stream);
      if (!header || header->predictor == 8 || header->height == 0) break;
      const std::size_t line = std::size_t{header->width} * header->ids.size();
      const std::size_t stride = line + (mode >> 4);
      if (stride * header->height > kMaxSamples) break;
      std::vector<std::uint16_t> rows(stride * header->height);
      (void)decode_into(stream, kMaxSamples, rows, stride);
      break;
    }
  }
  return 0;
}
