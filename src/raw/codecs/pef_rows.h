// Pentax Huffman-coded rows: each sample a 12-bit-lookup Huffman code giving
// the number of difference bits, then the difference, added to a predictor
// from the sample two columns to the left (or, in the first two columns,
// from the same column two rows up).
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/bytes.h"
#include "raw/codecs/huffman12.h"
#include "raw/error.h"
#include "raw/raw_data.h"

namespace osprane::raw::vendor::pef {

// width x height samples decoded from `data`, each clamped to
// 0 ... 2^min(bits, 16) - 1. The caller has checked the size against its
// limits. Errors name the row where the stream went wrong.
RawResult<U16Samples> decode_huffman(io::Bytes data, const Huffman& table, std::size_t width, std::size_t height,
                                     std::uint32_t bits);

}  // namespace osprane::raw::vendor::pef
