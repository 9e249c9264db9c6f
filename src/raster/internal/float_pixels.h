// Float pixels seen as runs of channels, and a small vector type for the
// passes that run across whole rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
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
typedef float V4 __attribute__((vector_size(16)));

// Any float of a row can start a vector: loads and stores go through
// memcpy, which every compiler turns into one unaligned move. (A reference
// to a vector type declared with a smaller alignment is not enough: clang
// keeps assuming 16-byte alignment and faults on other addresses.)
inline V4 load4(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// How many rows the horizontal passes interleave for C-channel pixels, so
// that pixel x of every row sits in one or two vectors. A single channel
// takes eight rows so that two independent sums hide the latency of each
// other's additions.
template <std::size_t C>
inline constexpr std::size_t LANES = C == 1 ? 8 : 4;

}  // namespace osprane::raster::internal
