#include "raw/black_level.h"

#include <algorithm>

namespace osprane::raw {

float BlackLevel::at(std::size_t c, std::size_t r, std::size_t s, std::size_t samples_per_pixel) const {
  const std::size_t rows = std::max<std::size_t>(repeat_rows, 1);
  const std::size_t cols = std::max<std::size_t>(repeat_cols, 1);
  const std::size_t index = ((r % rows) * cols + (c % cols)) * samples_per_pixel + s;
  float black = 0.0f;
  if (index < values.size()) {
    black = values[index];
  } else if (!values.empty()) {
    black = values.front();
  }
  if (c < column_deltas.size()) black += column_deltas[c];
  if (r < row_deltas.size()) black += row_deltas[r];
  return black;
}

std::optional<float> BlackLevel::uniform_value() const {
  if (!column_deltas.empty() || !row_deltas.empty()) return std::nullopt;
  if (values.empty()) return 0.0f;
  for (float v : values) {
    if (!(v == values.front())) return std::nullopt;
  }
  return values.front();
}

float BlackLevel::mean() const {
  if (values.empty()) return 0.0f;
  double sum = 0.0;
  for (float v : values) sum += v;
  return static_cast<float>(sum / static_cast<double>(values.size()));
}

}  // namespace osprane::raw
