// The colour-filter pattern of mosaic data: which colour each sensor pixel
// records, as a small tile repeated over the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::raw {

// Colour indices of the cells.
inline constexpr std::uint8_t kRed = 0;
inline constexpr std::uint8_t kGreen = 1;
inline constexpr std::uint8_t kBlue = 2;

// Both sides of a valid pattern lie in 1..kMaxCfaSide.
inline constexpr std::size_t kMaxCfaSide = 16;

struct Cfa {
  std::vector<std::uint8_t> cells;  // row after row: 0 red, 1 green, 2 blue
  std::size_t width = 0;            // cells per pattern row
  std::size_t height = 0;           // pattern rows

  // A 2x2 pattern from four letters R, G, B in reading order ("GRBG"); any
  // other text gives RGGB.
  static Cfa bayer_static(std::string_view pattern);
  // The 6x6 X-Trans pattern.
  static Cfa xtrans();

  // Sides in 1..16, width x height cells, every cell at most 2.
  bool is_valid() const;
  // 2x2 with exactly one red, two green and one blue cell.
  bool is_bayer() const;
  // The colour of raw-image column x, row y. The pattern must be valid.
  std::uint8_t color_at(std::size_t x, std::size_t y) const { return cells[(y % height) * width + (x % width)]; }
  // The pattern seen from an origin moved by (dx, dy): cell (r, c) of the
  // result is cell ((r + dy) mod height, (c + dx) mod width). Width and
  // height must not be 0.
  Cfa shifted(std::size_t dx, std::size_t dy) const;
  // One letter per cell, row after row: "RGGB"; a cell above 2 shows as "?".
  std::string name() const;

  friend bool operator==(const Cfa&, const Cfa&) = default;
};

}  // namespace osprane::raw
