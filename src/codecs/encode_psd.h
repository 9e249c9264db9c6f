// Photoshop documents as an export format.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/encode.h"
#include "codecs/error.h"

namespace osprane::codecs::encode {

// The whole file; see psd::encode.
Result<std::vector<std::uint8_t>> encode_psd(const EncodeImage& image, const EncodeMetadata& metadata);

}  // namespace osprane::codecs::encode
