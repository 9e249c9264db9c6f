// The prompt points of an AI object selection and the click request the
// session keeps while its segmentation is on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geom/point.h"

namespace osprane::engine::segment {

// One prompt point, normalised to the photo: include it (positive) or leave
// it out.
struct Click {
  double x = 0.0;
  double y = 0.0;
  bool positive = true;
  friend bool operator==(const Click&, const Click&) = default;
};

// The latest queued click segmentation of one object component: only an
// outcome for exactly this request is applied.
struct PendingClicks {
  std::vector<geom::Point> positive;
  std::vector<geom::Point> negative;
  std::uint64_t photo = 0;
  std::uint64_t component = 0;
  std::uint32_t mask = 0;
  friend bool operator==(const PendingClicks&, const PendingClicks&) = default;
};

// What one poll of the AI-mask outcomes did.
struct Polled {
  // For the user, in the order they arose.
  std::vector<std::string> messages;
  // The mask the front end should select.
  std::optional<std::uint32_t> select;
  // A photo's develop settings changed.
  bool changed = false;
};

class Segmenter;
// A new service with no model folder (the session's own).
std::shared_ptr<Segmenter> make_segmenter();

}  // namespace osprane::engine::segment
