#include "raw/decoders/erf.h"

#include "base/numbers.h"
#include "raw/decoders/packed_cfa_strip.h"
#include "raw/internal/tiff_text.h"

namespace osprane::raw::vendor::erf {

const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, std::uint64_t file_length) {
  if (internal::make_upper(tiff).find("EPSON") == std::string::npos) return nullptr;
  // Ten 12-bit samples in every 16 bytes.
  const PackedStrip packing{
      32769,
      [](std::uint64_t width) { return width != 0 && width % 10 == 0; },
      [](std::uint64_t width, std::uint64_t height) -> std::optional<std::uint64_t> {
        const auto scaled = base::checked_mul(width, std::uint64_t{16});
        return scaled ? base::checked_mul(*scaled / 10, height) : std::nullopt;
      },
  };
  return find_packed_cfa_strip(tiff, file_length, packing);
}

}  // namespace osprane::raw::vendor::erf
