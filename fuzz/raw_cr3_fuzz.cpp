// Whole CR3 files through the raw decoder, header only and in full. A file
// that decodes must be described alike by both, except for the levels a
// full decode measures from the samples.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/contract.h"
#include "raw/decoders/cr3.h"

namespace cr3 = osprane::raw::vendor::cr3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto header = cr3::decode(file, true);
  const auto full = cr3::decode(file, false);
  if (!full) return 0;
  osprane::base::require(header.has_value(), "CR3 header-only decoding refuses a decodable file");
  osprane::base::require(full->width == header->width && full->height == header->height &&
                             full->cfa == header->cfa && full->active_area == header->active_area &&
                             full->crop == header->crop && full->bits_per_sample == header->bits_per_sample &&
                             full->as_shot_wb == header->as_shot_wb,
                         "CR3 header-only decoding describes the picture differently");
  return 0;
}
