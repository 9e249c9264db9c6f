// A stored AI segmentation: a square grid of logits kept as compressed,
// base64-encoded text, with the part of the photo that it covers. Kept in
// the develop settings so a mask can be drawn again without the model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geom/rect.h"
#include "json/declare.h"

namespace osprane::develop::settings {

struct SegMask {
  // Cells along each edge; the grid holds side * side values.
  std::uint32_t side = 0;
  // side * side signed bytes (logit * 8), raw deflate, base64.
  std::string data;
  // x0, y0, x1, y1 in normalised photo coordinates; absent = whole photo.
  std::optional<std::array<double, 4>> rect;

  // Largest side that decoding accepts; bounds a decoded grid to 1 MiB.
  static constexpr std::uint32_t kMaxSide = 1024;
  // Most detail segmentations a shape holds; further ones are dropped on
  // entry (see cap_detail) so that what is stored always reads back whole.
  static constexpr std::size_t kMaxDetail = 4;

  // Encodes the first min(side * side, logits.size()) values over the whole
  // photo.
  static SegMask from_logits(std::uint32_t side, std::span<const float> logits);
  // The same, covering the given rectangle (stored as given).
  static SegMask from_logits_in(std::uint32_t side, std::span<const float> logits,
                                const geom::Rect& rect);

  // The covered rectangle: (0,0,1,1) without "rect"; nothing when the stored
  // rectangle is not finite or is empty or inverted.
  std::optional<geom::Rect> bounds() const;

  // The side * side logits in grid order, decoded anew on every call;
  // nothing for any kind of damage.
  std::optional<std::vector<float>> logits() const;

  friend bool operator==(const SegMask&, const SegMask&) = default;
};

// The byte stored for one logit: value * 8 in single precision, rounded half
// away from zero, clamped to -127..127; NaN gives 0.
std::int8_t quantise_logit(float value);

// Keeps at most SegMask::kMaxDetail detail segmentations, dropping the rest.
void cap_detail(std::vector<SegMask>& detail);

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/local/seg_mask_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::SegMask);
