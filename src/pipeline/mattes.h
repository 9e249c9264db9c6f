// Stored pixel data behind the AI mask shapes: segmentation results kept in
// the develop settings as logit grids over a rectangle of the photo, and the
// person and sky mattes some cameras write into their raw files. Both become
// alpha planes of a render's output window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geom/rect.h"
#include "raster/image.h"

namespace osprane::develop::settings {
struct MaskShape;
struct SegMask;
}  // namespace osprane::develop::settings

namespace osprane::pipeline::geometry {
struct Frame;
}

namespace osprane::pipeline::masks {

// The logit read outside a grid's storage: the lowest storable logit,
// certainly outside the selection.
inline constexpr float kOutsideLogit = -16.0f;
// Detail grids a segmentation shape consults; later entries never count.
inline constexpr std::size_t kMaxDetailGrids = 4;
// Largest block a matte is averaged over before sampling.
inline constexpr std::size_t kMaxMatteReduction = 64;

// One decoded segmentation grid: side × side logits, row 0 at the top,
// covering `rect` of the photo in normalised source coordinates.
struct SegGrid {
  std::vector<float> logits;
  std::uint32_t side = 0;
  geom::Rect rect{0.0, 0.0, 1.0, 1.0};

  // Nothing when the stored logits or rectangle cannot be read.
  static std::optional<SegGrid> decode(const develop::settings::SegMask& mask);

  // The bilinear logit at a normalised source position; positions outside
  // the rectangle take the nearest edge cell.
  float logit(double x, double y) const;

  bool contains(double x, double y) const { return x >= rect.x0 && x <= rect.x1 && y >= rect.y0 && y <= rect.y1; }
};

enum class MatteKind : std::uint8_t { Sky, Person, Skin, Hair, Teeth, Glasses };

using Matte = raster::Image<std::uint8_t>;

// The person and sky mattes of one source (0 outside, 255 inside), each over
// the whole source at its own resolution in the decoded image's
// orientation, in the order they were pushed. Filled once by the loader and
// then shared read-only by every render of the source.
class Mattes {
 public:
  // Appends the matte when both sides are non-zero and it holds exactly
  // width × height pixels; anything else is dropped.
  void push(MatteKind kind, Matte image);
  // One byte per matte pixel, for the source cache's memory budget.
  std::size_t bytes() const;
  // The mattes that stand for a shape, in stored order: "subject" the
  // person matte (or the skin, hair, teeth and glasses mattes when there is
  // none), "sky" the sky matte, "people" the parts it names; nothing for
  // other kinds.
  std::vector<const Matte*> for_shape(const develop::settings::MaskShape& shape) const;
  const std::vector<std::pair<MatteKind, Matte>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<MatteKind, Matte>> entries_;
};

// The block means of an 8-bit plane over factor × factor blocks (the last
// ones clipped), on the 0..255 scale; at least one cell each way.
raster::Image<float> box_down(const Matte& image, std::size_t factor);

// The bilinear sample of a grid at (x, y) in grid units, cell centres at
// +0.5; edges repeat the border cells.
float bilinear(const raster::Image<float>& grid, double x, double y);

// The union (per-pixel maximum) of the mattes over a w × h output window of
// the frame, each reduced first so that fewer than two matte pixels fall on
// one output pixel.
raster::Image<float> matte_alpha(std::span<const Matte* const> mattes, const geometry::Frame& frame, std::size_t w,
                                 std::size_t h);

// A segmentation shape over a w × h output window: the largest logit of
// the first four detail grids that cover a pixel, else the main grid's,
// through a logistic whose edge softness `edge` (percent, −100..100)
// hardens (negative) or blurs (positive) the border.
raster::Image<float> seg_alpha(const std::optional<develop::settings::SegMask>& seg,
                               std::span<const develop::settings::SegMask> detail, double edge,
                               const geometry::Frame& frame, std::size_t w, std::size_t h);

// The length of the source's long side in output pixels of a w-wide
// rendering of the frame's crop; blur widths and brush sizes scale with it.
double long_side_out(const geometry::Frame& frame, std::size_t w);

}  // namespace osprane::pipeline::masks
