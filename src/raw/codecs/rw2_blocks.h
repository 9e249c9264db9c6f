// Panasonic RW2 sample unpackers: 16-byte blocks (plain packed fields,
// 14-sample deltas, wide deltas) read in 16 KiB chunks that some bodies
// store with their halves swapped, and plain 16-bit words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/bytes.h"

namespace osprane::raw::vendor::rw2 {

enum class BlockLayout : std::uint8_t {
  Plain,      // raw formats 2, 5, 7
  Delta,      // raw format 4
  WideDelta,  // raw format 6
};

struct BlockFormat {
  BlockLayout layout = BlockLayout::Plain;
  bool fourteen_bit = false;  // wide delta only
  unsigned bits = 12;         // plain packed only: 1 to 32
};

inline constexpr std::size_t kChunkBytes = 16384;
inline constexpr std::size_t kBlockBytes = 16;

// Samples one block yields.
std::size_t samples_per_block(const BlockFormat& format);

// Fills `out` from the blocks of `data` (blocks run on across rows); with
// `rotate`, every whole 16 KiB chunk is read from its byte 8184 on, then its
// first 8184 bytes. Samples no block covers stay as they are.
void decode_blocks(io::Bytes data, const BlockFormat& format, bool rotate, std::span<std::uint16_t> out);

// Little-endian 16-bit words shifted right by `shift` (0 to 4); samples
// past the data are 0.
void decode_words(io::Bytes data, unsigned shift, std::span<std::uint16_t> out);

}  // namespace osprane::raw::vendor::rw2
