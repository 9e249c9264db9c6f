// The records that cross the boundary of the processor render: what a
// caller asks for, what the renderer knows about a decoded source besides
// its pixels, and what a render returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "color/cct.h"
#include "develop/embedded_lens.h"
#include "pipeline/display.h"
#include "pipeline/output.h"
#include "pipeline/overlay.h"
#include "pipeline/pixel_window.h"
#include "pipeline/proof.h"
#include "pipeline/tone.h"
#include "raster/histogram.h"
#include "raster/image.h"

namespace osprane::pipeline::local_tone {
struct LocalTone;
}
namespace osprane::pipeline::masks {
class Mattes;
}

namespace osprane::pipeline {

using output::DeepImage;
using output::DisplaySpace;
using output::OutputSpace;
using output::Proof;
using visualize::MaskView;
using visualize::Overlay;

// The form of a render's result; stored as one byte.
enum class RenderKind : std::uint8_t {
  Rgba8 = 0,     // 8-bit RGBA; overlays and the window crop apply
  Rgb16 = 1,     // 16-bit deep image plus its 8-bit view
  Float = 2,     // single-precision linear deep image plus its 8-bit view
  FloatHdr = 3,  // as Float, rendered from the settings with their HDR record
};

struct RenderRequest {
  // Output pixels of the full output size; absent renders the whole output.
  std::optional<PixelWindow> window;
  // The display an 8-bit render is shown on; the finish re-aims at it.
  std::optional<DisplaySpace> display;
  std::optional<Proof> proof;
  Overlay overlay;
  // The box the output frame is fitted into; 0 counts as 1.
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // Filter radii follow the render scale exactly and planes are never
  // adapted from another noise-reduction setting.
  bool exact = false;
  // The settings' crop and straighten shape the frame.
  bool apply_crop = true;
  RenderKind kind = RenderKind::Rgba8;
  OutputSpace space = OutputSpace::Srgb;
};

// The camera colour data of a raw source: what its white balance can be
// moved with. Defined in pipeline/source.h.
struct CameraColor;

// What the renderer knows about a decoded source besides its pixels; built
// once per decoded source by the source loader, read-only afterwards.
struct SourceInfo {
  // The long side of the full-resolution photo when the decoded image may be
  // a reduced version.
  std::optional<std::uint64_t> full_long_side;
  std::optional<develop::settings::EmbeddedLens> lens;
  // The as-shot temperature (Kelvin) and tint.
  color::TempTint as_shot{6500.0, 0.0};
  std::shared_ptr<const CameraColor> camera;
  std::shared_ptr<const masks::Mattes> mattes;
  std::shared_ptr<const local_tone::LocalTone> local_tone;
  std::optional<tone::CameraTone> camera_tone;
  bool is_raw = false;       // scene-referred sensor data
  bool relative_wb = false;  // white balance stored as offsets
  bool fitted_look = false;
  // A raw whose as-shot white could not be found (6500 K stands in), and
  // one whose as-shot white came from the built-in camera tables.
  bool no_as_shot_white = false;
  bool wb_from_tables = false;
};

struct Rendered {
  // Of the 8-bit result (for Rgba8 after the window crop, before the
  // overlay is drawn).
  raster::Histogram histogram;
  std::optional<DeepImage> deep;  // kinds Rgb16, Float and FloatHdr
  raster::Image<raster::Rgba8> image;
};

}  // namespace osprane::pipeline
