#include "raw/decoders/packed_cfa_strip.h"

#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor {

const tiff::Ifd* find_packed_cfa_strip(const tiff::Tiff& tiff, std::uint64_t file_length, const PackedStrip& packing) {
  for (const tiff::Ifd* ifd : tiff.all_ifds()) {
    if (ifd->u16(tiff::tag::PhotometricInterpretation) != 32803) continue;  // CFA
    const auto compression = ifd->u64(tiff::tag::Compression);
    if (packing.compression ? compression != *packing.compression : compression && *compression != 1) continue;
    const auto info = ifd->image();
    if (!info || info->tiled() || info->bits_per_sample.front() != 12) continue;
    if (!packing.width_ok(info->width)) continue;
    const auto chunks = info->chunks(file_length);
    if (chunks.size() != 1 || info->byte_counts.size() != 1) continue;
    const auto expected = packing.bytes_for(info->width, info->height);
    if (expected && info->byte_counts.front() == *expected) return ifd;
  }
  return nullptr;
}

}  // namespace osprane::raw::vendor
