// Test support: a line coder for the line wavelet codec, writing the bit
// stream its decoder reads (group depths by the short codes, one-group zero
// runs, magnitudes, then signs one group late).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace osprane::raw::llvc::testing {

class BitSink {
 public:
  void put(std::uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) one((value >> i) & 1);
  }
  void one(unsigned b) {
    if (bits_ % 8 == 0) bytes.push_back(0);
    if (b) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  std::uint64_t bits() const { return bits_; }
  std::vector<std::uint8_t> bytes;

 private:
  std::uint64_t bits_ = 0;
};

// Appends the coded line to `sink`; every |sample| must fit 24 bits.
inline void encode_line(BitSink& sink, const std::vector<std::int32_t>& samples) {
  const std::size_t groups = (samples.size() + 3) / 4;
  std::uint32_t dpt = 0;
  unsigned mode = 0;
  std::vector<std::int32_t> previous;
  for (std::size_t g = 0; g < groups; ++g) {
    std::vector<std::int32_t> group(4, 0);
    for (std::size_t i = 0; i < 4 && 4 * g + i < samples.size(); ++i) group[i] = samples[4 * g + i];
    std::uint32_t need = 0;
    for (std::int32_t v : group) need = std::max<std::uint32_t>(need, static_cast<std::uint32_t>(std::bit_width(static_cast<std::uint32_t>(std::abs(v)))));
    const std::uint64_t after = groups - g - 1;
    if (mode == 0) {
      if (need == dpt) {
        sink.one(0);
        mode = dpt == 0 ? 1 : 0;
      } else if (need > dpt) {
        sink.put(0b10, 2);
        sink.put(1, need - dpt);  // need - dpt - 1 zeros, then a one
        dpt = need;
      } else {
        sink.put(0b11, 2);
        if (dpt < 2) {
          dpt = 0;
          mode = 1;
        } else {
          std::uint32_t c = dpt - 1;
          while (c > need) {
            sink.one(0);
            --c;
          }
          if (need > 0) {
            sink.one(1);
            dpt = need;
          } else {
            dpt = 0;
            mode = 1;
          }
        }
      }
    } else if (mode == 1) {
      if (need > 0) {
        sink.one(1);
        sink.put(1, need);
        dpt = need;
        mode = 0;
      } else {
        // A run of one zero group.
        sink.one(0);
        if (std::bit_width(after + 1) > 1) sink.put(0b10, 2);
        mode = 2;
      }
    } else {
      // The group after a one-group run reads a new depth of at least 1.
      dpt = std::max<std::uint32_t>(need, 1);
      sink.put(1, dpt);
      mode = 0;
    }
    for (std::int32_t v : previous) {
      if (v != 0) sink.one(v < 0);
    }
    for (std::int32_t v : group) {
      if (dpt > 0) sink.put(static_cast<std::uint32_t>(std::abs(v)), dpt);
    }
    previous = group;
  }
  for (std::int32_t v : previous) {
    if (v != 0) sink.one(v < 0);
  }
}

}  // namespace osprane::raw::llvc::testing
