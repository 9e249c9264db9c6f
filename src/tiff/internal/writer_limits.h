// The writer with a lower ceiling for classic offsets and counts, so that the
// 4 GiB checks can be exercised without writing 4 GiB.
#pragma once

#include <cstdint>
#include <vector>

#include "tiff/writer.h"

namespace osprane::tiff::internal {

inline constexpr std::uint64_t kClassicMax = 0xFFFFFFFFu;

Result<std::vector<std::uint8_t>> write_with_classic_max(const TiffWriter& writer, const std::vector<IfdBuilder>& ifds,
                                                         std::uint64_t classic_max);

}  // namespace osprane::tiff::internal
