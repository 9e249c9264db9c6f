// The JPEG decoder cutting a file at its restart markers: on any bytes, the
// samples decoded in bands on several threads equal those decoded in one
// go on one thread, and both decodes fail alike. Seeds: JPEG files of at
// least 512 x 512 pixels written with a restart interval (cjpeg -restart 1).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "base/parallel.h"
#include "codecs/internal/jpeg_bands.h"
#include "codecs/jpeg.h"
#include "codecs/jpeg_markers.h"

using namespace osprane;
using namespace osprane::codecs;

namespace {

std::optional<std::vector<std::uint8_t>> samples(std::span<const std::uint8_t> bytes, const jpeg::Markers& markers,
                                                 std::size_t threads) {
  base::PoolThreadLimit limit(threads);
  auto raw = jpeg::decode_secondary(bytes, markers, std::pair<std::uint32_t, std::uint32_t>{markers.width / 3 + 1,
                                                                                          markers.height / 3 + 1});
  if (!raw) return std::nullopt;
  const auto* buf = std::get_if<convert::Samples<std::uint8_t>>(&raw->buf);
  if (!buf) return std::nullopt;
  return std::vector<std::uint8_t>(buf->begin(), buf->end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto layout = jpeg::bands::restart_layout(bytes)) {
    const auto cuts = jpeg::bands::band_boundaries(*layout, 4);
    for (std::size_t b = 0; b + 1 < cuts.size(); ++b) {
      if (!jpeg::bands::restart_layout(jpeg::bands::band_file(bytes, *layout, cuts[b], cuts[b + 1])))
        __builtin_trap();
    }
  }
  const auto markers = jpeg::parse_markers(bytes);
  // A bound on the work per input: at most 4 megapixels declared.
  if (!markers || markers->components == 0 || std::uint64_t{markers->width} * markers->height > (1u << 22) ||
      markers->precision != 8 || markers->frame_marker == 0xC3)
    return 0;
  const auto one = samples(bytes, *markers, 1);
  const auto many = samples(bytes, *markers, 4);
  if (one.has_value() != many.has_value() || (one && *one != *many)) __builtin_trap();
  return 0;
}
