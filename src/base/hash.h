// Byte sinks that hash what is written into them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace osprane::base {

// 64-bit FNV-1a. Stores no bytes; writing never fails.
class Fnv {
 public:
  static constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
  static constexpr std::uint64_t kPrime = 1099511628211ull;

  constexpr Fnv() = default;
  constexpr explicit Fnv(std::uint64_t state) : h_(state) {}

  constexpr void put(char byte) {
    h_ = (h_ ^ static_cast<unsigned char>(byte)) * kPrime;
  }
  constexpr void write(std::string_view bytes) {
    for (char c : bytes) put(c);
  }
  constexpr std::uint64_t finish() const { return h_; }

 private:
  std::uint64_t h_ = kOffsetBasis;
};

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
  Fnv f;
  f.write(bytes);
  return f.finish();
}

// SipHash-1-3 with a 128-bit key and either output width of SipHash: 64
// bits (finish) or 128 bits (finish128, for a hasher made with Bits128; the
// two widths start from different states, so each hasher gives only its
// own). Streaming: write any number of pieces, then finish.
class SipHash13 {
 public:
  enum class Output : std::uint8_t { Bits64, Bits128 };

  SipHash13(std::uint64_t k0, std::uint64_t k1, Output output = Output::Bits64);
  void put(char byte) { write(std::string_view(&byte, 1)); }
  void write(std::string_view bytes);
  void write(const void* data, std::size_t size) { write(std::string_view(static_cast<const char*>(data), size)); }
  // The 64-bit result; a contract failure on a 128-bit hasher.
  std::uint64_t finish() const;
  // The two 128-bit output words in the order SipHash emits them (the first
  // is the low half of the 128-bit number); a contract failure on a 64-bit
  // hasher.
  std::array<std::uint64_t, 2> finish128() const;

 private:
  void compress(std::uint64_t m);
  void compress_words(const unsigned char* p, std::size_t words);
  std::uint64_t last_word() const;
  std::uint64_t v0_, v1_, v2_, v3_;
  std::array<unsigned char, 8> tail_{};
  std::size_t tail_len_ = 0;
  std::uint64_t length_ = 0;
  Output output_;
};

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace osprane::base
