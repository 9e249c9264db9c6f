// One shape inside a mask, and how its coverage joins the coverage of the
// components before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "develop/local/mask_shape.h"
#include "json/declare.h"

namespace osprane::develop::settings {

// With a the component's coverage and m the coverage so far: Add keeps
// max(m, a), Subtract gives m * (1 - a), Intersect gives m * a. A first
// component replaces the empty start unless it intersects.
enum class MaskOp : std::uint8_t { Add, Subtract, Intersect };

struct MaskComponent {
  std::optional<std::string> name;  // an empty name is a name
  MaskOp op = MaskOp::Add;
  bool invert = false;  // flips this component's coverage before it joins
  MaskShape shape;

  friend bool operator==(const MaskComponent&, const MaskComponent&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/local/mask_component_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::MaskOp);
OSPRANE_JSON_DECLARE(osprane::develop::settings::MaskComponent);
