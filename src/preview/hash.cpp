#include "preview/hash.h"

namespace osprane::preview {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Hash128::to_string() const {
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[static_cast<std::size_t>(15 - i)] = kHexDigits[(hi >> (4 * i)) & 0xF];
    out[static_cast<std::size_t>(31 - i)] = kHexDigits[(lo >> (4 * i)) & 0xF];
  }
  return out;
}

std::optional<Hash128> Hash128::parse(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Hash128 h;
  for (std::size_t i = 0; i < 32; ++i) {
    const int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    std::uint64_t& word = i < 16 ? h.hi : h.lo;
    word = (word << 4) | static_cast<std::uint64_t>(v);
  }
  return h;
}

Hasher128& Hasher128::u64(std::uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  sip_.write(bytes, 8);
  return *this;
}

Hasher128& Hasher128::str(std::string_view text) {
  u64(text.size());
  sip_.write(text);
  return *this;
}

Hash128 Hasher128::finish() const {
  const auto words = sip_.finish128();
  return Hash128{words[0], words[1]};
}

Hash128 hash_bytes(std::span<const std::uint8_t> bytes) { return Hasher128().update(bytes).finish(); }

Hash128 hash_bytes(std::string_view bytes) { return Hasher128().update(bytes).finish(); }

}  // namespace osprane::preview
