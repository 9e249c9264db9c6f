// One finished render into the bytes of an output file: the output size,
// the output finish (sharpening, then the watermark) in the output colour
// space, the 8-bit or the deep path, the ICC profile, EXIF and XMP from the
// export metadata, and the format's encoder. HDR JPEG combines an SDR and
// an HDR render into a gain-map JPEG.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/model/photo.h"
#include "engine/export/options.h"
#include "meta/metadata.h"
#include "pipeline/output.h"
#include "pipeline/request.h"
#include "raster/image.h"

namespace osprane::engine::exporting {

using Bytes = std::vector<std::uint8_t>;
using MaybeMetadata = std::optional<meta::Metadata>;

// The output pixel size of a photo: its native size after crop and
// geometry, under the options' resize.
std::pair<std::uint32_t, std::uint32_t> output_size(const catalog::model::Photo& photo, const ExportOptions& options);

// The one space the render, the profile and the watermark colour share.
pipeline::output::OutputSpace effective_space(const ExportOptions& options);

// The render asked for: 0 for 8-bit, 1 for 16-bit, 2 float, 3 HDR float
// (the pipeline's render kinds).
pipeline::RenderKind render_kind(const ExportOptions& options);

// The output finish on a copy: sharpening for the medium, then the
// watermark in the image's space.
std::expected<raster::Image<raster::Rgba8>, std::string> finish_8bit(const raster::Image<raster::Rgba8>& image,
                                                                     const ExportOptions& options);
std::expected<pipeline::output::DeepImage, std::string> finish_deep(const pipeline::output::DeepImage& image,
                                                                    const ExportOptions& options);

std::expected<Bytes, std::string> encode_rendered(const pipeline::Rendered& rendered, const ExportOptions& options,
                                                  const MaybeMetadata& metadata);
std::expected<Bytes, std::string> encode_with_metadata(const raster::Image<raster::Rgba8>& image,
                                                       const ExportOptions& options, const MaybeMetadata& metadata);
std::expected<Bytes, std::string> encode_deep(const pipeline::output::DeepImage& image, const ExportOptions& options,
                                              const MaybeMetadata& metadata);
std::expected<Bytes, std::string> encode_gain_map_jpeg(const raster::Image<raster::Rgba8>& sdr,
                                                       const pipeline::output::DeepImage& hdr,
                                                       const ExportOptions& options, const MaybeMetadata& metadata);

// The format's name in messages ("Jpeg", "RenderedDng", ...).
std::string_view format_label(ExportFormat format);

}  // namespace osprane::engine::exporting
