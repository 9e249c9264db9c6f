// Test support: binary PGM and PPM files (8- or 16-bit), the form in which
// outside tools hand back raw samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace osprane::raw::testing {

struct Pnm {
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned channels = 1;
  unsigned maxval = 0;
  std::vector<std::uint16_t> samples;  // rows of width × channels
};

inline std::optional<Pnm> read_pnm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) t += bytes[pos++];
    return t;
  };
  Pnm p;
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return std::nullopt;
  p.channels = magic == "P5" ? 1 : 3;
  p.width = std::stoul(token());
  p.height = std::stoul(token());
  p.maxval = static_cast<unsigned>(std::stoul(token()));
  ++pos;  // one white-space byte ends the header
  const std::size_t n = p.width * p.height * p.channels;
  const std::size_t bytes_per = p.maxval > 255 ? 2 : 1;
  if (bytes.size() < pos + n * bytes_per) return std::nullopt;
  p.samples.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + pos + i * bytes_per);
    p.samples[i] = bytes_per == 2 ? static_cast<std::uint16_t>((b[0] << 8) | b[1]) : b[0];
  }
  return p;
}

inline void write_pnm(const std::filesystem::path& path, std::size_t width, std::size_t height, unsigned channels,
                      unsigned maxval, const std::vector<std::uint16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  out << (channels == 1 ? "P5" : "P6") << "\n" << width << " " << height << "\n" << maxval << "\n";
  for (std::uint16_t s : samples) {
    if (maxval > 255) out.put(static_cast<char>(s >> 8));
    out.put(static_cast<char>(s & 0xFF));
  }
}

}  // namespace osprane::raw::testing
