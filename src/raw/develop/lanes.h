// Four floats at a time through the compiler's vector extensions, for the
// demosaicing inner loops. Element-wise arithmetic rounds exactly as the
// scalar operations do, and min, max and abs below keep the scalar
// library's semantics, so a value does not depend on the lane it falls in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace osprane::raw::demosaic::lanes {

typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
inline constexpr std::size_t kLanes = 4;

inline F4 load(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline I4 load(const std::int32_t* p) {
  I4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
inline void store(std::int32_t* p, I4 v) { std::memcpy(p, &v, sizeof v); }
inline F4 splat(float v) { return F4{v, v, v, v}; }
inline I4 splat(std::int32_t v) { return I4{v, v, v, v}; }
inline I4 bits(F4 v) { return reinterpret_cast<I4>(v); }
inline F4 floats(I4 v) { return reinterpret_cast<F4>(v); }
// m ? a : b lane by lane, m holding -1 or 0 per lane.
inline F4 select(I4 m, F4 a, F4 b) { return floats((m & bits(a)) | (~m & bits(b))); }
// std::min and std::max: (b < a) ? b : a and (a < b) ? b : a.
inline F4 vmin(F4 a, F4 b) { return select(b < a, b, a); }
inline F4 vmax(F4 a, F4 b) { return select(a < b, b, a); }
inline F4 vabs(F4 v) { return floats(bits(v) & splat(std::int32_t{0x7fffffff})); }
inline bool any(I4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

}  // namespace osprane::raw::demosaic::lanes
