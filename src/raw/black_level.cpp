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

namespace {
// Pattern rows prepared at most; a taller pattern is read value by value.
constexpr std::size_t kMaxPreparedRows = 16;
}  // namespace

BlackRows::BlackRows(const BlackLevel& black, std::size_t columns, std::size_t samples_per_pixel)
    : black_(black), columns_(columns), spp_(samples_per_pixel), rows_(std::max<std::size_t>(black.repeat_rows, 1)) {
  if (rows_ > kMaxPreparedRows) return;
  prepared_.resize(rows_ * columns_ * spp_);
  BlackLevel without_rows = black;
  without_rows.row_deltas.clear();
  for (std::size_t r = 0; r < rows_; ++r) {
    float* row = prepared_.data() + r * columns_ * spp_;
    for (std::size_t c = 0; c < columns_; ++c)
      for (std::size_t s = 0; s < spp_; ++s) row[c * spp_ + s] = without_rows.at(c, r, s, spp_);
  }
}

void BlackRows::fill(std::size_t r, std::span<float> out) const {
  if (prepared_.empty()) {
    for (std::size_t c = 0; c < columns_; ++c)
      for (std::size_t s = 0; s < spp_; ++s) out[c * spp_ + s] = black_.at(c, r, s, spp_);
    return;
  }
  const float* row = prepared_.data() + (r % rows_) * columns_ * spp_;
  if (r < black_.row_deltas.size()) {
    const float delta = black_.row_deltas[r];
    for (std::size_t i = 0; i < columns_ * spp_; ++i) out[i] = row[i] + delta;
  } else {
    std::copy(row, row + columns_ * spp_, out.begin());
  }
}

}  // namespace osprane::raw
