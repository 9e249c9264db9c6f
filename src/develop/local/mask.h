// One local adjustment of a photo: a named selection built from shape
// components, the adjustments applied through it and an edge refinement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "develop/local/local_adjustments.h"
#include "develop/local/mask_component.h"
#include "json/declare.h"

namespace osprane::develop::settings {

struct Mask {
  // Identity within the photo's settings; 0 only in the default record. The
  // record enforces no uniqueness.
  std::uint32_t id = 0;
  std::string name = "Mask 1";
  bool visible = true;  // a hidden mask does not change the picture
  bool invert = false;  // inverts the combined selection
  std::vector<MaskComponent> components;  // combined in list order
  LocalAdjustments adjust;
  // Edge refinement strength, 0..100; 0 is off.
  double refine = 0.0;

  friend bool operator==(const Mask&, const Mask&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/local/mask_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Mask);
