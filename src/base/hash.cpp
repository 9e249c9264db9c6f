#include "base/hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/contract.h"

namespace osprane::base {
namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t m;
  std::memcpy(&m, p, 8);
  if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
  return m;
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1, Output output)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull),
      output_(output) {
  if (output == Output::Bits128) v1_ ^= 0xee;
}

void SipHash13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

// The bulk path keeps the state in registers across the words.
void SipHash13::compress_words(const unsigned char* p, std::size_t words) {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  for (std::size_t i = 0; i < words; ++i, p += 8) {
    const std::uint64_t m = load_le64(p);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  v0_ = v0;
  v1_ = v1;
  v2_ = v2;
  v3_ = v3;
}

void SipHash13::write(std::string_view bytes) {
  length_ += bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  if (tail_len_ > 0) {
    const std::size_t take = std::min(n, 8 - tail_len_);
    std::memcpy(tail_.data() + tail_len_, p, take);
    tail_len_ += take;
    p += take;
    n -= take;
    if (tail_len_ < 8) return;
    compress(load_le64(tail_.data()));
    tail_len_ = 0;
  }
  const std::size_t words = n / 8;
  compress_words(p, words);
  p += words * 8;
  n -= words * 8;
  if (n > 0) std::memcpy(tail_.data(), p, n);
  tail_len_ = n;
}

std::uint64_t SipHash13::last_word() const {
  std::uint64_t b = (length_ & 0xff) << 56;
  for (std::size_t i = 0; i < tail_len_; ++i) b |= static_cast<std::uint64_t>(tail_[i]) << (8 * i);
  return b;
}

std::uint64_t SipHash13::finish() const {
  require(output_ == Output::Bits64, "SipHash13::finish on a 128-bit hasher");
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = last_word();
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::array<std::uint64_t, 2> SipHash13::finish128() const {
  require(output_ == Output::Bits128, "SipHash13::finish128 on a 64-bit hasher");
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = last_word();
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xee;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  const std::uint64_t first = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xdd;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return {first, v0 ^ v1 ^ v2 ^ v3};
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipHash13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace osprane::base
