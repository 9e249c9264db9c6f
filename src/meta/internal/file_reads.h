// How extract_file reads a file in parts; the sizes are parameters only so
// that tests and fuzzing can make every file "large" and every read tiny.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "meta/metadata.h"

namespace osprane::meta::file_reads {

inline constexpr std::uint64_t kHeadSize = 65536;                      // read first: most files end within it
inline constexpr std::uint64_t kReadBlock = 16384;                     // reads are aligned to and rounded up to this
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 36;  // 64 GiB, laid out sparsely

struct ReadSizes {
  std::uint64_t head = kHeadSize;    // at least 16
  std::uint64_t block = kReadBlock;  // at least 1
};

// extract_file with other read sizes; the record never depends on them.
std::expected<Metadata, std::error_code> extract_file(const std::filesystem::path& path, const ReadSizes& sizes);

}  // namespace osprane::meta::file_reads
