#include "raw/codecs/testing/pnm.h"

#include <cctype>
#include <fstream>
#include <string>

#include "base/testing/file_bytes.h"

namespace osprane::raw::testing {

std::optional<Pnm> read_pnm(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = osprane::testing::read_file(path);
  if (bytes.empty()) return std::nullopt;
  std::size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(bytes[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    while (pos < bytes.size() && !std::isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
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
    const std::uint8_t* b = bytes.data() + pos + i * bytes_per;
    p.samples[i] = bytes_per == 2 ? static_cast<std::uint16_t>((b[0] << 8) | b[1]) : b[0];
  }
  return p;
}

void write_pnm(const std::filesystem::path& path, std::size_t width, std::size_t height, unsigned channels,
               unsigned maxval, const std::vector<std::uint16_t>& samples) {
  std::string out = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                    std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
  const std::size_t header = out.size();
  const std::size_t bytes_per = maxval > 255 ? 2 : 1;
  out.resize(header + samples.size() * bytes_per);
  char* p = out.data() + header;
  for (std::uint16_t s : samples) {
    if (bytes_per == 2) *p++ = static_cast<char>(s >> 8);
    *p++ = static_cast<char>(s & 0xFF);
  }
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace osprane::raw::testing
