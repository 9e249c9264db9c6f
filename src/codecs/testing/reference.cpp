#include "codecs/testing/reference.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "base/testing/shared_data.h"

namespace osprane::codecs::testing {

void SampleImages::SetUp() {
  const auto data = osprane::testing::shared_data_dir();
  if (!data) GTEST_SKIP() << "shared sample files (../shared/data) are absent";
  dir = *data / "images" / folder_;
}

std::vector<std::uint8_t> SampleImages::file(const std::string& name) const { return read_file(dir / name); }

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

struct Reader {
  const std::vector<std::uint8_t>& b;
  std::size_t p = 0;
  void skip_space() {
    while (p < b.size()) {
      if (b[p] == '#') {
        while (p < b.size() && b[p] != '\n') ++p;
      } else if (std::isspace(b[p])) {
        ++p;
      } else {
        break;
      }
    }
  }
  std::string token() {
    skip_space();
    std::string t;
    while (p < b.size() && !std::isspace(b[p])) t.push_back(static_cast<char>(b[p++]));
    return t;
  }
  std::string line() {
    std::string t;
    while (p < b.size() && b[p] != '\n') t.push_back(static_cast<char>(b[p++]));
    if (p < b.size()) ++p;
    return t;
  }
};

}  // namespace

std::optional<Picture> parse_pnm(const std::vector<std::uint8_t>& bytes) {
  Reader r{bytes};
  const std::string magic = r.token();
  std::uint32_t w = 0, h = 0, depth = 0, maxval = 0;
  if (magic == "P5" || magic == "P6") {
    w = std::stoul(r.token());
    h = std::stoul(r.token());
    maxval = std::stoul(r.token());
    depth = magic == "P5" ? 1 : 3;
    ++r.p;  // the single white-space byte before the samples
  } else if (magic == "P7") {
    r.line();
    for (;;) {
      std::istringstream in(r.line());
      std::string key;
      in >> key;
      if (key == "ENDHDR") break;
      if (key == "WIDTH") in >> w;
      if (key == "HEIGHT") in >> h;
      if (key == "DEPTH") in >> depth;
      if (key == "MAXVAL") in >> maxval;
      if (r.p >= bytes.size()) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (maxval == 0 || depth == 0 || depth > 4) return std::nullopt;
  const std::size_t bps = maxval > 255 ? 2 : 1;
  const std::size_t need = std::size_t{w} * h * depth * bps;
  if (bytes.size() - r.p < need) return std::nullopt;
  Picture out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  const std::uint8_t* s = bytes.data() + r.p;
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    std::uint32_t v[4] = {0, 0, 0, maxval};
    for (std::size_t c = 0; c < depth; ++c) {
      const std::size_t at = (i * depth + c) * bps;
      v[c] = bps == 2 ? (std::uint32_t{s[at]} << 8 | s[at + 1]) : s[at];
    }
    if (depth <= 2) {
      if (depth == 2) v[3] = v[1];
      v[1] = v[2] = v[0];
    }
    for (int c = 0; c < 4; ++c) out.rgba[i * 4 + c] = static_cast<std::uint8_t>((v[c] * 255 + maxval / 2) / maxval);
  }
  return out;
}

}  // namespace osprane::codecs::testing
