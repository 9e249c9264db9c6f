// The colour description an HEVC stream carries in the video usability
// information at the end of its sequence parameter set, for items whose
// container states no colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/bytes.h"

namespace osprane::heif::vui {

// Bits of a byte span, most significant first; a read past the end fails.
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() * 8 - pos_; }

  // One bit.
  std::optional<std::uint32_t> bit();
  // n bits (at most 32) as an unsigned value.
  std::optional<std::uint32_t> bits(unsigned n);
  // 8 bits.
  std::optional<std::uint8_t> u() {
    auto v = bits(8);
    if (!v) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
  }
  // An unsigned Exp-Golomb code; more than 32 leading zeros, or a value
  // beyond 32 bits, fails.
  std::optional<std::uint32_t> ue();
  // Moves n bits on; false (without moving) when fewer remain.
  bool skip(std::size_t n);

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// The colour signal of the stream (H.273 code points; 2 is unspecified).
struct Signal {
  std::uint8_t full_range = 0;
  std::uint8_t primaries = 2;
  std::uint8_t transfer = 2;
  std::uint8_t matrix = 2;
  friend bool operator==(const Signal&, const Signal&) = default;
};

// The signal from the first SPS among the parameter-set NAL units (each
// starting with its two-byte header); nothing when there is no SPS or it
// does not parse.
std::optional<Signal> signal(std::span<const io::Bytes> nal_units);

// The coded picture size the first SPS states (luma samples, before any
// conformance window); nothing when it does not parse.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<PictureSize> picture_size(std::span<const io::Bytes> nal_units);

// NumDeltaPocs of short-term reference set `index` of an SPS; `earlier`
// holds those of sets 0 .. index - 1.
std::optional<std::uint32_t> st_ref_pic_set(Bits& bits, std::uint32_t index, std::span<const std::uint32_t> earlier);

// Skips one scaling_list_data() structure; false when it runs out of data.
bool scaling_list_data(Bits& bits);

// The SPS payload after the two-byte header with emulation-prevention bytes
// removed.
std::vector<std::uint8_t> unescape(io::Bytes nal_unit);

}  // namespace osprane::heif::vui
