// Reading a whole input file for the developer tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace osprane::tools {

// The file's bytes in one sized read (a character-by-character stream copy
// costs more than decoding a raw file), or nothing when it cannot be read.
inline std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  // A folder opens as a stream too, with a meaningless size.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace osprane::tools
