// The DNG reader on whole files: header only, then in full for images of a
// fuzzing size, as a DNG and as a CFA TIFF; the semantic masks; and what was
// read written back as a DNG and read again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "raw/dng/dng_reader.h"
#include "raw/dng/dng_writer.h"
#include "raw/dng/semantic_mask.h"

using namespace osprane;

namespace {

// Larger images make each run slow without reaching new code.
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  for (const raw::RawFormat format : {raw::RawFormat::Dng, raw::RawFormat::CfaTiff}) {
    const auto header = raw::dng::decode_as(file, true, format);
    if (!header) continue;
    const std::uint64_t samples = std::uint64_t{header->width} * header->height * header->samples_per_pixel;
    if (samples > kMaxSamples) continue;
    const auto image = raw::dng::decode_as(file, false, format);
    if (!image) continue;
    const auto written = raw::dngwrite::write_dng(*image, {std::nullopt, raw::dngwrite::Lossless{64}, false});
    if (written) (void)raw::dng::decode_as(*written, false, raw::RawFormat::Dng);
  }
  for (const auto& mask : raw::semantic::semantic_masks(file)) {
    (void)raw::semantic::SemanticMask::developed(mask, raw::Rect{0, 0, 600, 400}, raw::Rect{10, 10, 300, 200});
  }
  return 0;
}
