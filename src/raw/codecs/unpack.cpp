#include "raw/codecs/unpack.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "io/bit_reader.h"

namespace osprane::raw::unpack {
namespace {

template <class Reader>
void unpack_with(Reader bits_in, unsigned bits, std::span<std::uint16_t> out) {
  for (std::uint16_t& s : out) s = static_cast<std::uint16_t>(bits_in.get(bits));
}

// A float of one sign bit, E exponent bits (bias 2^(E-1) - 1) and M
// mantissa bits in the low bits of v, widened exactly to single precision:
// signed zeros, subnormals normalised, infinities and NaNs kept.
template <unsigned E, unsigned M>
float widen_float(std::uint32_t v) {
  constexpr std::uint32_t kTop = (1u << E) - 1;
  constexpr int kBias = (1 << (E - 1)) - 1;
  const std::uint32_t sign = ((v >> (E + M)) & 1) << 31;
  const std::uint32_t exponent = (v >> M) & kTop;
  const std::uint32_t mantissa = v & ((1u << M) - 1);
  if (exponent == 0) {
    const float magnitude = std::ldexp(static_cast<float>(mantissa), 1 - kBias - static_cast<int>(M));
    return sign ? -magnitude : magnitude;
  }
  if (exponent == kTop) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << (23 - M)));
  return std::bit_cast<float>(sign | ((exponent + 127 - kBias) << 23) | (mantissa << (23 - M)));
}

// The first output block and its growth while inflating.
constexpr std::size_t kFirstBlock = 64 * 1024;

}  // namespace

void unpack_msb(std::span<const std::uint8_t> bytes, unsigned bits, std::span<std::uint16_t> out) {
  unpack_with(io::MsbBitReader(bytes), bits, out);
}

void unpack_lsb(std::span<const std::uint8_t> bytes, unsigned bits, std::span<std::uint16_t> out) {
  unpack_with(io::LsbBitReader(bytes), bits, out);
}

void unpack_words32_msb(std::span<const std::uint8_t> bytes, unsigned bits, bool big_endian,
                        std::span<std::uint16_t> out) {
  // Big-endian words are already in stream order.
  if (big_endian) {
    unpack_with(io::MsbBitReader(bytes), bits, out);
  } else {
    unpack_with(io::Word32LeBitReader(bytes), bits, out);
  }
}

RawResult<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> bytes, std::size_t limit) {
  return inflate_prefix(bytes, limit, limit);
}

RawResult<std::vector<std::uint8_t>> inflate_prefix(std::span<const std::uint8_t> bytes, std::size_t keep,
                                                    std::size_t limit) {
  keep = std::min(keep, limit);
  auto failure = [](const char* what) { return std::unexpected(RawError::corrupt(std::string("deflate: ") + what)); };

  z_stream z{};
  if (inflateInit(&z) != Z_OK) return failure("the inflater cannot start");
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};

  std::vector<std::uint8_t> out;
  std::uint8_t scratch[4096];
  std::size_t produced = 0;
  std::size_t input_left = bytes.size();
  z.next_in = const_cast<Bytef*>(bytes.data());
  try {
    out.resize(std::min(keep, kFirstBlock));
    for (;;) {
      // Output goes to the kept bytes first, then to scratch, only to count.
      const bool keeping = produced < keep;
      if (keeping && produced == out.size()) out.resize(std::min(keep, std::max(out.size() * 2, kFirstBlock)));
      std::uint8_t* target = keeping ? out.data() + produced : scratch;
      std::size_t room = keeping ? out.size() - produced : sizeof scratch;
      // One byte past the limit is allowed in so that an overlong stream shows.
      if (limit - produced < room) room = limit - produced + 1;
      room = std::min<std::size_t>(room, std::numeric_limits<uInt>::max());
      z.next_out = target;
      z.avail_out = static_cast<uInt>(room);
      if (z.avail_in == 0 && input_left > 0) {
        const std::size_t n = std::min<std::size_t>(input_left, std::numeric_limits<uInt>::max());
        z.avail_in = static_cast<uInt>(n);
        input_left -= n;
      }
      const int status = ::inflate(&z, Z_NO_FLUSH);
      produced += room - z.avail_out;
      if (produced > limit) return failure("the stream holds more data than the chunk");
      if (status == Z_STREAM_END) break;
      if (status == Z_BUF_ERROR && z.avail_in == 0 && input_left == 0) break;  // ends early
      if (status != Z_OK) {
        return failure(status == Z_MEM_ERROR ? "out of memory" : (z.msg ? z.msg : "the stream is damaged"));
      }
    }
    out.resize(std::min(produced, keep));
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("out of memory for inflated data"));
  }
  return out;
}

void undo_float_predictor(std::span<std::uint8_t> row, std::size_t samples, unsigned bytes_per_sample,
                          std::size_t stride) {
  const std::size_t n = samples * bytes_per_sample;
  if (row.size() < n) return;
  for (std::size_t i = stride; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - stride]);
  std::vector<std::uint8_t> planes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < samples; ++i) {
    for (unsigned j = 0; j < bytes_per_sample; ++j) row[i * bytes_per_sample + j] = planes[i + samples * j];
  }
}

float half_to_float(std::uint16_t bits) { return widen_float<5, 10>(bits); }

float fp24_to_float(std::uint32_t bits) { return widen_float<7, 16>(bits); }

std::uint16_t float_to_half(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  std::uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent == 0xFF) {
    if (mantissa == 0) return static_cast<std::uint16_t>(sign | 0x7C00u);
    return static_cast<std::uint16_t>(sign | 0x7E00u | (mantissa >> 13));
  }
  // Unbiased exponent; half normals cover -14..15.
  const int e = static_cast<int>(exponent) - 127;
  if (e > 15) return static_cast<std::uint16_t>(sign | 0x7C00u);
  std::uint32_t shift = 13;  // mantissa bits dropped
  std::uint32_t half_exponent = 0;
  if (e >= -14) {
    half_exponent = static_cast<std::uint32_t>(e + 15);
  } else {
    if (e < -25) return sign;  // below half the smallest subnormal
    mantissa |= 0x800000u;     // the implicit bit becomes explicit
    shift = static_cast<std::uint32_t>(13 + (-14 - e));
  }
  std::uint32_t kept = mantissa >> shift;
  const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
  const std::uint32_t halfway = 1u << (shift - 1);
  if (rest > halfway || (rest == halfway && (kept & 1u))) ++kept;
  // A carry out of the mantissa moves into the exponent, up to infinity.
  const std::uint32_t result = (half_exponent << 10) + kept;
  return static_cast<std::uint16_t>(sign | std::min<std::uint32_t>(result, 0x7C00u));
}

}  // namespace osprane::raw::unpack
