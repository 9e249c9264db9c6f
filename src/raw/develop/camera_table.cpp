#include "raw/develop/camera_table.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text.h"
#include "raw/develop/camera_color.h"

namespace osprane::raw::camera_table {
namespace {

std::string join(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The photo (make, model) names the candidate (make, model).
bool matches(std::optional<std::string_view> make, std::string_view model, std::string_view candidate_make,
             std::string_view candidate_model) {
  const auto word = make_word(candidate_make);
  if (!word) return false;
  if (make) {
    const auto photo_word = make_word(*make);
    if (photo_word && *photo_word != *word) return false;
  }
  const std::string photo_key = key(*word, model);
  return !photo_key.empty() && photo_key == key(*word, candidate_model);
}

}  // namespace

bool Camera::fill(ColorData& data) const {
  if (camera_color::has_matrix(data)) return false;
  data.calibration_illuminant1 = 17;
  data.calibration_illuminant2 = 21;
  data.color_matrix1 = color_matrix1;
  data.color_matrix2 = color_matrix2;
  data.forward_matrix1 = forward_matrix1;
  data.forward_matrix2 = forward_matrix2;
  return true;
}

std::optional<std::string> make_word(std::string_view make) {
  const auto words = base::split_white_space(make);
  if (words.empty()) return std::nullopt;
  return base::to_upper(words.front());
}

std::string key(std::string_view make_word, std::string_view model) {
  std::vector<std::string> words;
  for (std::string_view w : base::split_white_space(model)) words.push_back(base::to_upper(w));
  std::size_t first = 0;
  if (!words.empty() && words[0] == make_word) ++first;
  if (first == words.size()) return {};
  if (words[first] == "EOS") ++first;
  std::size_t end = words.size();
  if (end - first > 1 && words[end - 1] == "DIGITAL") --end;
  std::vector<std::string_view> kept(words.begin() + static_cast<std::ptrdiff_t>(first),
                                     words.begin() + static_cast<std::ptrdiff_t>(end));
  return join(kept);
}

const Camera* find_in(std::span<const Camera> rows, std::span<const Alias> alias_rows,
                      std::optional<std::string_view> make, std::string_view model) {
  for (const Alias& alias : alias_rows) {
    if (!matches(make, model, alias.make, alias.alias)) continue;
    const auto word = make_word(alias.make);
    for (const Camera& row : rows) {
      if (row.model == alias.model && make_word(row.make) == word) return &row;
    }
    return nullptr;
  }
  for (const Camera& row : rows) {
    if (matches(make, model, row.make, row.model)) return &row;
  }
  return nullptr;
}

const Camera* find(std::optional<std::string_view> make, std::string_view model) {
  return find_in(cameras(), aliases(), make, model);
}

const Camera* find_camera_in(std::span<const Camera> rows, std::span<const Alias> alias_rows, std::string_view name) {
  const auto words = base::split_white_space(name);
  if (words.empty()) return nullptr;
  if (words.size() == 1) return find_in(rows, alias_rows, std::nullopt, name);
  const std::span<const std::string_view> all(words);
  for (std::size_t cut = 1; cut < words.size(); ++cut) {
    const std::string make = join(all.first(cut));
    const std::string model = join(all.subspan(cut));
    if (const Camera* row = find_in(rows, alias_rows, make, model)) return row;
  }
  return find_in(rows, alias_rows, std::nullopt, name);
}

const Camera* find_camera(std::string_view name) { return find_camera_in(cameras(), aliases(), name); }

std::optional<color::Xy> as_shot_white_through(const Camera& row, const ColorData& data,
                                               const std::optional<std::array<float, 3>>& multipliers) {
  const bool usable = multipliers && std::all_of(multipliers->begin(), multipliers->end(),
                                                 [](float m) { return std::isfinite(m) && m > 0.0f; });
  if (!data.as_shot_neutral && !data.as_shot_white_xy && !usable) return std::nullopt;
  ColorData copy = data;
  copy.hue_sat_map1.reset();
  copy.hue_sat_map2.reset();
  copy.look_table.reset();
  copy.tone_curve.reset();
  copy.gain_table_map.reset();
  row.fill(copy);
  return camera_color::as_shot_white_from(copy, multipliers);
}

}  // namespace osprane::raw::camera_table
