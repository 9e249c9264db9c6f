// Test support: binary PGM and PPM files (8- or 16-bit), the form in which
// outside tools hand back raw samples. Compiled with the fixtures, so that
// full-size files read and write at the build's optimisation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace osprane::raw::testing {

struct Pnm {
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned channels = 1;
  unsigned maxval = 0;
  std::vector<std::uint16_t> samples;  // rows of width × channels
};

// A binary PGM or PPM file; nothing when it is neither or is cut short.
std::optional<Pnm> read_pnm(const std::filesystem::path& path);

// Writes `samples` (rows of width x channels) as a binary PGM (1 channel)
// or PPM (3 channels); two bytes a sample when maxval is above 255.
void write_pnm(const std::filesystem::path& path, std::size_t width, std::size_t height, unsigned channels,
               unsigned maxval, const std::vector<std::uint16_t>& samples);

}  // namespace osprane::raw::testing
