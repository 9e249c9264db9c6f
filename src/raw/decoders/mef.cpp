#include "raw/decoders/mef.h"

#include "base/numbers.h"
#include "raw/decoders/packed_cfa_strip.h"
#include "raw/internal/tiff_text.h"

namespace osprane::raw::vendor::mef {

const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, std::uint64_t file_length) {
  if (internal::make_upper(tiff).rfind("MAMIYA", 0) != 0) return nullptr;
  // Two 12-bit samples in every three bytes.
  const PackedStrip packing{
      std::nullopt,
      [](std::uint64_t width) { return width != 0 && width % 2 == 0; },
      [](std::uint64_t width, std::uint64_t height) -> std::optional<std::uint64_t> {
        const auto scaled = base::checked_mul(width, std::uint64_t{3});
        return scaled ? base::checked_mul(*scaled / 2, height) : std::nullopt;
      },
  };
  return find_packed_cfa_strip(tiff, file_length, packing);
}

}  // namespace osprane::raw::vendor::mef
