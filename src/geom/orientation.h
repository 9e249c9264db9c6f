// The eight EXIF orientations: an optional horizontal mirror followed by a
// number of clockwise quarter turns.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "geom/point.h"
#include "geom/rect.h"

namespace osprane::geom {

// Declared in EXIF order: a value's position counted from 1 is its EXIF
// Orientation number.
enum class Orientation : std::uint8_t {
  Normal,
  FlipH,
  Rotate180,
  FlipV,
  Transpose,
  Rotate90,
  Transverse,
  Rotate270,
};

inline constexpr Orientation kAllOrientations[] = {
    Orientation::Normal,    Orientation::FlipH,    Orientation::Rotate180,  Orientation::FlipV,
    Orientation::Transpose, Orientation::Rotate90, Orientation::Transverse, Orientation::Rotate270,
};

// 1 for Normal ... 8 for Rotate270.
constexpr int exif_number(Orientation o) { return static_cast<int>(o) + 1; }

// The orientation with that EXIF number, or none outside 1..8.
constexpr std::optional<Orientation> orientation_from_exif(int number) {
  if (number < 1 || number > 8) return std::nullopt;
  return static_cast<Orientation>(number - 1);
}

// Whether the orientation mirrors (x -> 1 - x) before turning.
constexpr bool is_mirrored(Orientation o) {
  switch (o) {
    case Orientation::FlipH:
    case Orientation::FlipV:
    case Orientation::Transpose:
    case Orientation::Transverse:
      return true;
    default:
      return false;
  }
}

// Clockwise quarter turns applied after the optional mirror, 0..3.
constexpr int quarter_turns(Orientation o) {
  switch (o) {
    case Orientation::Normal:
    case Orientation::FlipH:
      return 0;
    case Orientation::Rotate90:
    case Orientation::Transverse:
      return 1;
    case Orientation::Rotate180:
    case Orientation::FlipV:
      return 2;
    case Orientation::Transpose:
    case Orientation::Rotate270:
      return 3;
  }
  return 0;
}

// Whether displaying with this orientation exchanges width and height.
constexpr bool swaps_axes(Orientation o) { return quarter_turns(o) % 2 == 1; }

// The orientation made of the given mirror and number of clockwise quarter
// turns (taken modulo 4, negative counts turn counter-clockwise).
constexpr Orientation orientation_of(bool mirrored, int turns) {
  constexpr Orientation plain[] = {Orientation::Normal, Orientation::Rotate90, Orientation::Rotate180,
                                   Orientation::Rotate270};
  constexpr Orientation mirror[] = {Orientation::FlipH, Orientation::Transverse, Orientation::FlipV,
                                    Orientation::Transpose};
  const int k = ((turns % 4) + 4) % 4;
  return mirrored ? mirror[k] : plain[k];
}

// The orientation of a photo turned by k further clockwise quarter turns:
// same family (mirrored or not), k places along it. k = 1 turns clockwise,
// k = 3 (or -1) counter-clockwise.
constexpr Orientation turned(Orientation o, int k) {
  return orientation_of(is_mirrored(o), quarter_turns(o) + k);
}

// The value's name as declared ("Rotate90"); also its JSON form and debug text.
std::string_view orientation_name(Orientation o);

// The orientation with exactly that name (case matters), or none.
std::optional<Orientation> orientation_from_name(std::string_view name);

// Where a normalised point of the stored image shows once the image is
// displayed with the orientation.
Point map_norm_point(Orientation o, Point p);

// The normalised rectangle as it lies once the image is displayed with the
// orientation; always returned with x0 <= x1 and y0 <= y1 (a NaN coordinate
// yields to the other corner's value).
Rect map_norm_rect(Orientation o, const Rect& r);

}  // namespace osprane::geom
