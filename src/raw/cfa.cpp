#include "raw/cfa.h"

#include "base/contract.h"

namespace osprane::raw {

Cfa Cfa::bayer_static(std::string_view pattern) {
  Cfa cfa{{0, 1, 1, 2}, 2, 2};
  if (pattern.size() != 4) return cfa;
  std::vector<std::uint8_t> cells;
  for (char letter : pattern) {
    switch (letter) {
      case 'R': cells.push_back(kRed); break;
      case 'G': cells.push_back(kGreen); break;
      case 'B': cells.push_back(kBlue); break;
      default: return cfa;
    }
  }
  cfa.cells = std::move(cells);
  return cfa;
}

Cfa Cfa::xtrans() {
  constexpr std::string_view rows[] = {"GGRGGB", "GGBGGR", "BRGRBG", "GGBGGR", "GGRGGB", "RBGBRG"};
  Cfa cfa{{}, 6, 6};
  for (std::string_view row : rows) {
    for (char letter : row) cfa.cells.push_back(letter == 'R' ? kRed : letter == 'G' ? kGreen : kBlue);
  }
  return cfa;
}

bool Cfa::is_valid() const {
  if (width < 1 || width > kMaxCfaSide || height < 1 || height > kMaxCfaSide) return false;
  if (cells.size() != width * height) return false;
  for (std::uint8_t cell : cells) {
    if (cell > kBlue) return false;
  }
  return true;
}

bool Cfa::is_bayer() const {
  if (width != 2 || height != 2 || cells.size() != 4) return false;
  std::size_t count[3] = {0, 0, 0};
  for (std::uint8_t cell : cells) {
    if (cell > kBlue) return false;
    ++count[cell];
  }
  return count[kRed] == 1 && count[kGreen] == 2 && count[kBlue] == 1;
}

Cfa Cfa::shifted(std::size_t dx, std::size_t dy) const {
  base::require(width != 0 && height != 0 && cells.size() >= width * height, "Cfa::shifted of an empty pattern");
  Cfa out{std::vector<std::uint8_t>(width * height), width, height};
  for (std::size_t r = 0; r < height; ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      out.cells[r * width + c] = cells[((r + dy % height) % height) * width + (c + dx % width) % width];
    }
  }
  return out;
}

std::string Cfa::name() const {
  std::string text;
  text.reserve(cells.size());
  for (std::uint8_t cell : cells) text.push_back(cell == kRed ? 'R' : cell == kGreen ? 'G' : cell == kBlue ? 'B' : '?');
  return text;
}

}  // namespace osprane::raw
