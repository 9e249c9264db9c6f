// Turning one pointer drag of a crop handle into a new crop that stays inside
// the (possibly straightened) image, keeps a minimum size and, when asked, a
// fixed aspect.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/function_ref.h"
#include "geom/crop_geometry.h"
#include "geom/point.h"

namespace osprane::geom {

// Declaration order gives each handle's number, which the drag command also
// accepts in place of the name.
enum class CropHandle : std::uint8_t {
  topLeft,
  topRight,
  bottomRight,
  bottomLeft,
  top,
  right,
  bottom,
  left,
  move,
};

// The name as declared ("bottomLeft").
std::string_view crop_handle_name(CropHandle handle);

// The handle whose name equals the text exactly (case matters, no trimming).
std::optional<CropHandle> crop_handle_from_name(std::string_view name);

// The handle with that number, 0..8.
std::optional<CropHandle> crop_handle_from_number(int number);

// The largest t in [0, 1] found for which `fits` holds: 1 when it holds at 1,
// else the lower end after 48 halvings of [0, 1] (0 taken to hold).
double bisect_range(base::FunctionRef<bool(double)> fits);

// The crop after dragging `handle` of `start` from the pointer position
// `from` to `to` (normalised image coordinates) on a W × H image, keeping
// the pixel aspect `aspect` when given. Invalid input, or a result that is
// not finite, gives `start` unchanged. The angle is the start crop's.
CropGeometry drag_crop(const CropGeometry& start, CropHandle handle, Point from, Point to, double W,
                       double H, std::optional<double> aspect);

}  // namespace osprane::geom
