// The lossless JPEG encoder (ITU T.81 process 14: SOF3, Huffman coding, one
// interleaved scan) with optimal per-component tables; the DNG writer codes
// its tiles with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace osprane::ljpeg {

// One entry of a component's code table, indexed by difference category
// 0 to 16. Length 0: the category has no code.
struct Code {
  std::uint32_t code = 0;
  std::uint8_t length = 0;
  friend bool operator==(const Code&, const Code&) = default;
};
using CodeTable = std::array<Code, 17>;

// Canonical codes (T.81 Annex C) for BITS[1..16] (`counts[0]` is length 1)
// and HUFFVAL. A symbol above 16, or a count running past the list, assigns
// nothing.
CodeTable canonical_codes(const std::array<std::uint8_t, 16>& counts, std::span<const std::uint8_t> symbols);

// The byte-stuffing bit sink of the entropy-coded data.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // Appends the low `count` bits of `value` (count at most 32), oldest first.
  void put(std::uint32_t value, unsigned count) {
    acc_ = (acc_ << count) | (value & ((std::uint64_t{1} << count) - 1));
    bits_ += count;
    while (bits_ >= 8) {
      bits_ -= 8;
      const auto byte = static_cast<std::uint8_t>(acc_ >> bits_);
      out_.push_back(byte);
      if (byte == 0xFF) out_.push_back(0x00);
    }
  }
  // Completes a pending byte with 1-bits.
  void flush() {
    if (bits_ > 0) put((1u << (8 - bits_)) - 1, 8 - bits_);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  unsigned bits_ = 0;
};

// The whole stream for width × height MCUs of `components` samples each, in
// stream order (lines of MCUs, one sample per component in each). The
// caller guarantees: components 1 to 4, precision 2 to 16, predictor 1 to 7,
// width and height 1 to 65535, restart_interval below 65536 (0: none), and
// exactly width × height × components samples; a violation is a contract
// failure. Samples wider than the precision are coded all the same.
std::vector<std::uint8_t> encode(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height,
                                 std::size_t components, unsigned precision, unsigned predictor,
                                 unsigned restart_interval);

}  // namespace osprane::ljpeg
