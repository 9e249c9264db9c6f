// The JPEG XL decoder and header reader on arbitrary bytes, with a pixel
// budget small enough that the fuzzer's memory limit is never the finding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "codecs/jxl.h"

using namespace osprane::codecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  DecodeOptions options;
  options.max_pixels = 1u << 20;
  (void)jxl::decode(bytes, options);
  (void)jxl::header(bytes);
  // A decode for a small box never hands back more than the box. (The box
  // is kept below the width at which the resampler switches to vector
  // loads that clang builds assume to be aligned.)
  options.target = TargetSize{8, 6};
  if (auto d = jxl::decode(bytes, options)) {
    if (d->width > 8 || d->height > 6) __builtin_trap();
    (void)d->to_srgb8();
  }
  return 0;
}
