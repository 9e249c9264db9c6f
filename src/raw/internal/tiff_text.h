// Camera names read from TIFF tags, as the raw readers compare them.
#pragma once

#include <string>
#include <string_view>

#include "tiff/tiff.h"

namespace osprane::raw::internal {

// ASCII letters upper-cased, every other byte kept.
std::string ascii_upper(std::string_view text);

// The Make (271) found by Tiff::find, as text, trimmed and upper-cased;
// empty when absent or not text.
std::string make_upper(const tiff::Tiff& tiff);

// The Model (272) likewise.
std::string model_upper(const tiff::Tiff& tiff);

}  // namespace osprane::raw::internal
