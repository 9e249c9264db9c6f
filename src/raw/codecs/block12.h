// Ten 12-bit samples in every 16 bytes: five 3-byte pairs and one unused
// byte. Two bit orders exist: pairs read little-endian (s0 = b0 + low
// nibble of b1 x 256, s1 = high nibble of b1 + b2 x 16) and pairs read
// most significant bit first (s0 = b0 x 16 + high nibble of b1, s1 = low
// nibble of b1 x 256 + b2).
#pragma once

#include <cstdint>
#include <span>

namespace osprane::raw::block12 {

inline constexpr std::size_t kGroupBytes = 16;
inline constexpr std::size_t kGroupSamples = 10;

enum class PairOrder : std::uint8_t { LittleEndian, MsbFirst };

// Unpacks min(bytes / 16, out / 10) whole groups into the start of `out`;
// the rest of `out` is left as it is.
void unpack(std::span<const std::uint8_t> bytes, PairOrder order, std::span<std::uint16_t> out);

}  // namespace osprane::raw::block12
