// Drawing a watermark (a logo or a line of text) into finished output
// pixels: 8-bit RGBA images, a rectangle of an 8-bit canvas, and deep
// (16-bit or float) renders. All drawers share one placement and one blend
// rule; none fails: a watermark that cannot be drawn leaves the target
// unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "engine/export/watermark.h"
#include "pipeline/output.h"
#include "raster/image.h"

namespace osprane::engine::exporting {

// An 8-bit sRGB colour expressed in `space`: decoded with the sRGB curve,
// taken through the sRGB-to-space matrix (Bradford white adaptation),
// encoded with the space's curve and rounded. sRGB passes unchanged.
// The packed form holds red in the low byte (0xBBGGRR).
std::array<std::uint8_t, 3> srgb8_in(pipeline::output::OutputSpace space, std::array<std::uint8_t, 3> rgb);
std::uint32_t srgb8_in(pipeline::output::OutputSpace space, std::uint32_t packed_bgr);

// Draws into an 8-bit RGBA image (R, G, B change; alpha never). `k` scales
// the pixel minimums of text (1 at export size; smaller for previews).
void blend_watermark(raster::Image<raster::Rgba8>& image, const Watermark& mark, float k = 1.0f);

// The dialog's preview: k = shorter side of the image / reference (1 when
// reference is 0), then blend_watermark.
void draw_watermark_preview(raster::Image<raster::Rgba8>& image, const Watermark& mark, std::uint32_t reference);

// Draws into the rectangle of `canvas` whose top-left corner is (x0, y0)
// as if the rectangle were the whole image; pixels outside the rectangle
// or the canvas stay as they are.
void draw_watermark_in(raster::Image<raster::Rgba8>& canvas, const Watermark& mark, std::int64_t x0, std::int64_t y0,
                       std::uint64_t width, std::uint64_t height);

// Draws into a deep render: 16-bit samples blend encoded values, float
// samples blend linear values in the image's space.
void draw_watermark_deep(pipeline::output::DeepImage& image, const Watermark& mark);

// A logo file decoded once per path and modification time, shared between
// threads; nothing when it cannot be read or decoded.
std::shared_ptr<const raster::Image<raster::Rgba8>> watermark_logo(std::string_view path);

// Reads and decodes an image file (bounded by the standard decode limits)
// to 8-bit sRGB RGBA: "can't read {path}: {error}" or
// "can't decode {path}: {error}" on failure.
std::expected<raster::Image<raster::Rgba8>, std::string> read_graphic(std::string_view path);

// Premultiplied coverage of a logo: (R·A, G·A, B·A, A) with A = alpha / 255
// and the colour in 0..255 units, so resizing keeps transparent edges clean.
raster::Image<raster::Rgba> logo_coverage(const raster::Image<raster::Rgba8>& logo);

}  // namespace osprane::engine::exporting
