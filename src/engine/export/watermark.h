// The watermark stamped on exported photos: a text or a logo, its size,
// place, opacity, quarter turn, colour and shadow, and its JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "json/declare.h"
#include "json/error.h"
#include "json/value.h"
#include "pipeline/output.h"

namespace osprane::engine::exporting {

enum class Anchor : std::uint8_t { TopLeft, Top, TopRight, Left, Center, Right, BottomLeft, Bottom, BottomRight };

struct Watermark {
  std::string text;
  bool vertical = false;
  float size = 0.035f;     // fraction of the photo's short edge
  float opacity = 0.7f;    // 0 = invisible, 1 = solid
  Anchor anchor = Anchor::BottomRight;
  float inset_x = 0.025f;  // fractions of the short edge
  float inset_y = 0.025f;
  std::uint16_t rotation = 0;  // degrees clockwise
  std::array<std::uint8_t, 3> color{255, 255, 255};  // 8-bit sRGB
  bool shadow = true;
  std::string image;        // logo file path; blank means none
  float image_width = 0.2f;  // fraction of the photo's width
  // The space `color` is expressed in; none means sRGB. Never in JSON.
  std::optional<pipeline::output::OutputSpace> output_space;

  // Neither a text nor a logo once blanks are trimmed.
  bool is_blank() const;

  friend bool operator==(const Watermark&, const Watermark&) = default;
};

// Reads an object (after folding the "inset" shorthand into both insets)
// or an array of the fields in order; anything else is refused.
json::Result<Watermark> watermark_from_json(const json::Value& value);

// The record as a JSON object, keys in field order.
json::Value watermark_to_json(const Watermark& mark);

}  // namespace osprane::engine::exporting

OSPRANE_JSON_DECLARE(osprane::engine::exporting::Anchor);
OSPRANE_JSON_DECLARE(osprane::engine::exporting::Watermark);
