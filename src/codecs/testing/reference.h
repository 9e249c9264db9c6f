// Test support: reading sample files and the PNM images that the reference
// decoders write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace osprane::codecs::testing {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// An 8-bit RGBA picture (samples above 8 bits scaled down, grey widened,
// alpha 255 when the file has none).
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A P5, P6 or P7 (PAM) file; nothing when it is none of them.
std::optional<Picture> parse_pnm(const std::vector<std::uint8_t>& bytes);

}  // namespace osprane::codecs::testing
