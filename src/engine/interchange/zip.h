// Zip archives read from memory: the entries the central directory lists,
// stored or deflated, each bounded in size and checked against its CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace osprane::engine::preset_import {

// No preset, look, mask effect or LUT is anywhere near these sizes.
inline constexpr std::size_t kZipEntryLimit = std::size_t{256} * 1024 * 1024;
inline constexpr std::size_t kZipTotalLimit = std::size_t{1024} * 1024 * 1024;

struct ZipEntry {
  // "/"-separated (a "\" written by some archivers is turned into "/").
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Every file entry in central-directory order; folders, hidden files and
// names with a "." or ".." component, and macOS resource forks
// (__MACOSX) are passed over. The first failing entry ends the reading.
std::expected<std::vector<ZipEntry>, std::string> read_zip(std::span<const std::uint8_t> archive);

// The zip CRC-32 of `bytes` continued from `crc` (0 to start), as zlib's
// crc32 gives it.
std::uint32_t zip_crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace osprane::engine::preset_import
