// Single-precision cube roots four at a time with exactly the bits of the
// system maths library's cbrtf, which AHD's L*a*b* conversion is defined by.
// The library call costs more than the rest of AHD together; this is the
// same computation as glibc's cbrtf (a quadratic first guess on the
// mantissa, one rational Halley step in double precision, the exponent
// divided by three), spelled out on vector lanes.
#pragma once

#include "raw/develop/lanes.h"

namespace osprane::raw::demosaic {

// Cube roots of lanes holding positive, finite, normal floats; other lanes
// get meaningless values (callers select them away).
inline lanes::F4 cube_root_normal(lanes::F4 t) {
  using namespace lanes;
  // t = xm * 2^e with xm in [0.5, 1).
  const I4 b = bits(t);
  const I4 e = ((b >> 23) & splat(std::int32_t{0xff})) - splat(std::int32_t{126});
  const F4 xm = floats((b & splat(std::int32_t{0x007fffff})) | splat(std::int32_t{0x3f000000}));
  // e = 3q + r with q rounded toward zero and r in -2 .. 2: for exponents
  // of floats, e times the float nearest 1/3 never crosses an integer.
  const I4 q = __builtin_convertvector(__builtin_convertvector(e, F4) * splat(1.0f / 3.0f), I4);
  const I4 r = e - q * splat(std::int32_t{3});
  const D4 x = __builtin_convertvector(xm, D4);
  // Vector constants, not calls: a function returning a 32-byte vector
  // has an ABI of its own without AVX.
  const D4 c0 = {0.492659620528969547, 0.492659620528969547, 0.492659620528969547, 0.492659620528969547};
  const D4 c1 = {0.697570460207922770, 0.697570460207922770, 0.697570460207922770, 0.697570460207922770};
  const D4 c2 = {0.191502161678719066, 0.191502161678719066, 0.191502161678719066, 0.191502161678719066};
  const F4 u = __builtin_convertvector((c1 - c2 * x) * x + c0, F4);
  const F4 u3 = (u * u) * u;
  const D4 ud = __builtin_convertvector(u, D4);
  const D4 t2 = __builtin_convertvector(u3, D4);
  // 2^(r/3), chosen by r.
  constexpr double kCbrt2 = 1.2599210498948731648;
  constexpr double kSqrCbrt2 = 1.5874010519681994748;
  const D4 rd = __builtin_convertvector(r, D4);
  const D4 zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0};
  const D4 factor = rd == zero  ? one
                    : rd > zero ? (rd == one ? one * kCbrt2 : one * kSqrCbrt2)
                                : (rd == -one ? one / kCbrt2 : one / kSqrCbrt2);
  const D4 ym = ((x + x + t2) * ud) / (t2 + t2 + x) * factor;
  // Times 2^q, exact for the normal results of normal inputs.
  return __builtin_convertvector(ym, F4) * floats((q + splat(std::int32_t{127})) << 23);
}

// Whether cube_root_normal gives this system's cbrtf bit for bit, checked
// once per process on values spread over the range L*a*b* uses; callers
// fall back to cbrtf itself when it does not.
bool cube_root_matches_system();

}  // namespace osprane::raw::demosaic
