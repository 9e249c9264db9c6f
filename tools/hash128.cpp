// hash128 [--key K0:K1] [--chunk BYTES] FILE
//
// Prints the 32-digit text form of the program's keyed 128-bit hash of the
// file's bytes (hash_bytes). --key replaces the built-in key with two
// hexadecimal 64-bit words, for checks against other implementations of
// SipHash-1-3-128; --chunk feeds the file in pieces of that many bytes
// (default 1 MiB), which must not change the hash.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "preview/hash.h"

namespace {

bool parse_hex64(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 16) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

int usage() {
  std::cerr << "usage: hash128 [--key K0:K1] [--chunk BYTES] FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t k0 = osprane::preview::HASH_KEY0, k1 = osprane::preview::HASH_KEY1;
  std::size_t chunk = 1 << 20;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--key" && i + 1 < argc) {
      const std::string_view key = argv[++i];
      const auto colon = key.find(':');
      if (colon == std::string_view::npos || !parse_hex64(key.substr(0, colon), k0) ||
          !parse_hex64(key.substr(colon + 1), k1))
        return usage();
    } else if (arg == "--chunk" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), chunk);
      if (ec != std::errc() || end != text.data() + text.size() || chunk == 0 || chunk > (1u << 30)) return usage();
    } else if (!path && !arg.starts_with("--")) {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (!path) return usage();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  osprane::preview::Hasher128 hasher(k0, k1);
  std::vector<std::uint8_t> buffer(chunk);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::cerr << path << ": " << std::strerror(errno) << "\n";
      ::close(fd);
      return 1;
    }
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  std::cout << hasher.finish().to_string() << "\n";
  return 0;
}
