// Fujifilm compressed RAF data: the picture cut into vertical stripes 768
// samples wide, each an independent bit stream. Every sample is predicted
// from the two previous lines of its colour and its residual is sent with an
// adaptive Golomb-style code whose statistics depend on the local gradients.
// One format covers Bayer and X-Trans sensors, lossless streams and lossy
// ones with a quantiser per group of six rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/bytes.h"
#include "raw/error.h"
#include "raw/raw_data.h"

namespace osprane::raw::vendor::rafc {

inline constexpr std::size_t kStripeWidth = 768;
// Pictures (and single stripes) hold at most this many samples.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;
inline constexpr std::size_t kStreamHeaderLength = 16;

// The numbers that follow from a quantiser value q at a sample depth.
struct Level {
  std::int32_t q = 0;
  std::int32_t total = 0;   // residual codes run from 0 to total
  std::int32_t raw = 0;     // bits of an escaped code
  std::int32_t escape = 0;  // zero run that announces an escaped code
  std::int32_t step = 1;    // quantisation step
  std::int32_t t1 = 0, t2 = 0, t3 = 0;  // gradient class thresholds
  std::uint32_t seed = 0;   // initial sum of a statistic
  friend bool operator==(const Level&, const Level&) = default;
};

Level level(std::int32_t q, std::uint32_t bits);

// One stripe of a stream, in stripe order.
struct Stripe {
  io::Bytes data;
  std::optional<io::Bytes> quantisers;  // lossy streams: one byte per line group
  std::size_t line_groups = 0;          // height / 6
  std::size_t width = 0;                // samples of output per row
};

// The stripes of a stream whose header agrees with the raw directory's
// width, height and bits (what `decode` checks before decoding).
RawResult<std::vector<Stripe>> stripes(io::Bytes stream, std::size_t width, std::size_t height, std::uint32_t bits,
                                       bool xtrans);

// height x stripe.width samples, row-major.
RawResult<std::vector<std::uint16_t>> decode_stripe(const Stripe& stripe, std::size_t height, std::uint32_t bits,
                                                    bool xtrans);

// width x height samples, row-major; empty in header-only mode (the stream
// header and stripe table are still checked).
RawResult<U16Samples> decode(io::Bytes stream, std::size_t width, std::size_t height, std::uint32_t bits, bool xtrans,
                             bool header_only);

}  // namespace osprane::raw::vendor::rafc
