// The built-in camera colour table: colour and forward matrices for cameras
// whose raw files carry none, filled into the colour data so that such a
// camera develops with its own colour instead of as linear sRGB; and the
// model names (regional names, sibling models) that share another row's
// colour.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "color/spaces.h"
#include "raw/color_data.h"

namespace osprane::raw::camera_table {

// One camera. The matrices have the meaning and scale of the DNG tags of
// the same names, calibration 1 under standard illuminant A, calibration 2
// under D65: each colour matrix takes its illuminant's white to a camera
// neutral whose largest component is 1, each forward matrix takes (1, 1, 1)
// to the D50 white.
struct Camera {
  std::string_view make;
  std::string_view model;
  color::Mat3 color_matrix1;
  color::Mat3 color_matrix2;
  color::Mat3 forward_matrix1;
  color::Mat3 forward_matrix2;

  // Only colour data without a colour matrix: sets the four matrices and
  // the illuminants (17, standard light A, and 21, D65) and says true.
  bool fill(ColorData& data) const;
};

// A model name that uses the row of another model of the same maker.
struct Alias {
  std::string_view make;
  std::string_view alias;
  std::string_view model;
};

std::span<const Camera> cameras();
std::span<const Alias> aliases();

// The first white-space word of a make, upper-cased; nothing for a make
// that has none.
std::optional<std::string> make_word(std::string_view make);

// A model normalised for comparison: upper-cased words, without a leading
// make word, a leading "EOS" or a trailing "DIGITAL" (when other words
// remain), joined by single spaces; empty when nothing is left.
std::string key(std::string_view make_word, std::string_view model);

// The row for a photo's make and model: aliases first, then the rows in
// table order. A photo without a make matches on its model alone.
const Camera* find(std::optional<std::string_view> make, std::string_view model);
// The same over given tables.
const Camera* find_in(std::span<const Camera> rows, std::span<const Alias> alias_rows,
                      std::optional<std::string_view> make, std::string_view model);

// The row for a camera name holding make and model in one text: every cut
// into make and model in turn, then the whole name as a model.
const Camera* find_camera(std::string_view name);
const Camera* find_camera_in(std::span<const Camera> rows, std::span<const Alias> alias_rows, std::string_view name);

// The as-shot white computed with the row's matrices when the file has
// none of its own; nothing when the file holds no as-shot neutral, no
// as-shot white and no usable as-shot multipliers. `data` is not changed.
std::optional<color::Xy> as_shot_white_through(const Camera& row, const ColorData& data,
                                               const std::optional<std::array<float, 3>>& multipliers);

}  // namespace osprane::raw::camera_table
