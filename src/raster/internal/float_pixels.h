// Float pixels seen as runs of channels, and a small vector type for the
// passes that run across whole rows.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

namespace osprane::raster::internal {

template <class P>
struct FloatChannels : std::integral_constant<std::size_t, 0> {};
template <>
struct FloatChannels<float> : std::integral_constant<std::size_t, 1> {};
template <std::size_t N>
struct FloatChannels<std::array<float, N>> : std::integral_constant<std::size_t, N> {};

// Pixel types whose channels are consecutive floats with no padding, so that
// a row of them is a row of width * channels floats.
template <class P>
concept FloatPixel = FloatChannels<P>::value > 0 && sizeof(P) == FloatChannels<P>::value * sizeof(float);

template <class P>
inline constexpr std::size_t channels_of = FloatChannels<P>::value;

// Four floats handled as one value, the width every x86-64 processor holds
// in one register. Element-wise + - * round exactly like the scalar
// operations, so results do not depend on how a row is split into vectors.
// Declared unaligned and aliasing so that any float in a row can start one;
// accessed through references.
typedef float V4 __attribute__((vector_size(16), aligned(4), may_alias));

inline const V4& at4(const float* p) { return *reinterpret_cast<const V4*>(p); }
inline V4& at4(float* p) { return *reinterpret_cast<V4*>(p); }

}  // namespace osprane::raster::internal
