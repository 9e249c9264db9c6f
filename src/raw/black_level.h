// The level a sample reads when no light falls on it: a small repeating
// pattern of values per sample plane, plus optional per-column and per-row
// offsets over the active area.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace osprane::raw {

struct BlackLevel {
  // repeat_rows x repeat_cols cells of samples_per_pixel values each: cell
  // (r, c), plane s is at (r * repeat_cols + c) * samples_per_pixel + s.
  std::vector<float> values{0.0f};
  std::size_t repeat_rows = 1;  // 0 counts as 1
  std::size_t repeat_cols = 1;  // 0 counts as 1
  std::vector<float> column_deltas;  // one per active-area column
  std::vector<float> row_deltas;     // one per active-area row

  // The 1x1 pattern of that value, no offsets. A default-made level is the
  // uniform level 0.
  static BlackLevel uniform(float value) { return BlackLevel{{value}, 1, 1, {}, {}}; }

  // The black level of plane s at active-area column c, row r: the pattern
  // value (its first value when the index lies beyond the list, 0 when the
  // list is empty) plus the column and row offsets (0 beyond their lists).
  float at(std::size_t c, std::size_t r, std::size_t s, std::size_t samples_per_pixel) const;

  // The one value every sample has, when there is one: no offsets and all
  // pattern values equal (0 for an empty pattern).
  std::optional<float> uniform_value() const;

  // The arithmetic mean of the pattern values, 0 when there are none.
  float mean() const;

  friend bool operator==(const BlackLevel&, const BlackLevel&) = default;
};

// The black levels of whole active-area rows, for loops over many rows:
// the pattern value plus the column offset of every column is prepared once
// per pattern row, the row offset added per row. Same values as
// BlackLevel::at.
class BlackRows {
 public:
  BlackRows(const BlackLevel& black, std::size_t columns, std::size_t samples_per_pixel);

  // Fills `out` (columns x samples_per_pixel values) with the black levels
  // of active-area row r.
  void fill(std::size_t r, std::span<float> out) const;

 private:
  const BlackLevel& black_;
  std::size_t columns_;
  std::size_t spp_;
  std::size_t rows_;
  std::vector<float> prepared_;  // rows_ x columns_ x spp_, empty when rows_ is too large
};

}  // namespace osprane::raw
