// How a raw photo starts out looking: its as-shot white, its camera
// transform and, when the data allow, a camera look fitted to the preview
// the camera embedded in the file (or, for a black-and-white preview or a
// camera without a colour matrix, a tone-only or spectral look; for a DNG,
// a tone fitted under its own profile). Never fails: "no look" is an
// ordinary result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "develop/embedded_lens.h"
#include "engine/camera_preview/proxies.h"
#include "raw/develop/camera_color.h"
#include "raw/raw_image.h"

namespace osprane::engine::camera_preview {

struct StartingColour {
  color::Xy white;
  raw::camera_color::CameraTransform transform;
  std::optional<CameraLook> look;
};

// The raw formats whose previews a look is fitted to when the file holds no
// colour matrix.
bool preview_fit_format(raw::RawFormat format);

// At least 256 pixels and at most one in 1000 colourful (a channel spread
// above 0.002, or a channel that is not finite).
bool black_and_white(const Image& jpeg);

// `preview` stands in for the file's embedded preview when given (a tool
// that fits against another picture); the spectral route may fill the raw's
// colour data from the built-in camera table.
StartingColour starting_colour(raw::RawImage& raw, std::span<const std::uint8_t> bytes,
                               const std::optional<LensGeometry>& lens,
                               const std::optional<develop::settings::EmbeddedLens>& embedded,
                               const PreviewSource& preview = {});

// The tone-only fit of a DNG under its own profile; refusals name their
// reason on the trace.
std::optional<CameraLook> fit_dng_tone(raw::RawImage& raw, const raw::camera_color::CameraTransform& transform,
                                       color::Xy white, const PreviewSource& preview,
                                       const std::optional<develop::settings::EmbeddedLens>& embedded);

// The two-variant partial fit: a damped matrix and a tone, no table.
std::optional<CameraLook> fit_partial_on(const Image& raw, const Image& jpeg);

// A look's debug text for the trace lines.
std::string look_matrix_text(const Mat3& m);

}  // namespace osprane::engine::camera_preview
