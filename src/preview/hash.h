// The program's one stable 128-bit fingerprint: keyed SipHash-1-3 with the
// 128-bit output under a key fixed in the program, so a given input hashes
// to the same value in every run and on every machine. It keys the preview
// cache in memory and on disk, names thumbnail files, keys render results
// and fingerprints file contents.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/hash.h"

namespace osprane::preview {

// An unsigned 128-bit number: the first SipHash output word is the low half.
struct Hash128 {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;

  // Exactly 32 lower-case hexadecimal digits, most significant first.
  std::string to_string() const;
  // 32 hexadecimal digits of either case, nothing else.
  static std::optional<Hash128> parse(std::string_view text);

  friend constexpr bool operator==(const Hash128&, const Hash128&) = default;
  friend constexpr std::strong_ordering operator<=>(const Hash128& a, const Hash128& b) {
    if (auto c = a.hi <=> b.hi; c != 0) return c;
    return a.lo <=> b.lo;
  }
};

// The key every stored fingerprint depends on. Changing it orphans every
// thumbnail file already on disk.
inline constexpr std::uint64_t HASH_KEY0 = 0x316e61727073734full;
inline constexpr std::uint64_t HASH_KEY1 = 0x73776569766572f0ull;

// Incremental hasher. Feeding two pieces one after the other gives the
// same result as feeding them joined.
class Hasher128 {
 public:
  Hasher128() : Hasher128(HASH_KEY0, HASH_KEY1) {}
  // Another key, for outside checks of the algorithm only.
  Hasher128(std::uint64_t k0, std::uint64_t k1) : sip_(k0, k1, base::SipHash13::Output::Bits128) {}

  // The length in bytes as 8 little-endian bytes, then the bytes: the
  // prefix keeps consecutive texts apart.
  Hasher128& str(std::string_view text);
  // 8 bytes, little-endian.
  Hasher128& u64(std::uint64_t value);
  // The bytes as they are, no prefix.
  Hasher128& update(std::span<const std::uint8_t> bytes) {
    sip_.write(bytes.data(), bytes.size());
    return *this;
  }
  Hasher128& update(std::string_view bytes) {
    sip_.write(bytes);
    return *this;
  }
  // The hash of everything fed so far; the hasher is unchanged.
  Hash128 finish() const;

 private:
  base::SipHash13 sip_;
};

// A new hasher, update(bytes), finish(). Not the same as str(bytes).
Hash128 hash_bytes(std::span<const std::uint8_t> bytes);
Hash128 hash_bytes(std::string_view bytes);

}  // namespace osprane::preview

template <>
struct std::hash<osprane::preview::Hash128> {
  std::size_t operator()(const osprane::preview::Hash128& h) const noexcept {
    // The value is already a keyed hash: its bits are spread evenly.
    return static_cast<std::size_t>(h.lo ^ (h.hi * 0x9e3779b97f4a7c15ull));
  }
};
