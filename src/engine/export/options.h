// How photos are exported: format and encoder settings, size, sharpening,
// naming and destination, metadata policy, watermark, colour space and HDR,
// and the hand-off to Photos. Outside the engine the record travels as a
// JSON object: from_json reads anything and falls back to defaults,
// validate (export/validate.h) is the strict check that callers run first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codecs/encode_tiff.h"
#include "codecs/jxl_encode.h"
#include "engine/error.h"
#include "engine/export/watermark.h"
#include "json/declare.h"
#include "json/value.h"
#include "pipeline/output.h"

namespace osprane::engine::exporting {

enum class ExportFormat : std::uint8_t { Jpeg, Png, Tiff, Psd, Webp, Avif, Jxl, Original, Dng, RenderedDng };
enum class ResizeMode : std::uint8_t { LongEdge, ShortEdge, Width, Height, Dimensions, Megapixels, Percent };
enum class SharpenFor : std::uint8_t { None, Screen, Matte, Glossy };
enum class SharpenAmount : std::uint8_t { Low, Standard, High };
enum class DestinationMode : std::uint8_t { SpecificFolder, SameAsOriginal };
enum class Conflict : std::uint8_t { Unique, Overwrite, Skip };
enum class DngCompression : std::uint8_t { Lossless, Deflate, Uncompressed, Lossy };
enum class MetadataPolicy : std::uint8_t { All, AllExceptCamera, Copyright, None };
enum class HdrCurve : std::uint8_t { Pq, Hlg };

// Parsers: the written form, ASCII case folded (format also takes its
// aliases, destination mode also trims white space, DNG compression is
// exact). None for anything else, the empty text included.
std::optional<ExportFormat> parse_export_format(std::string_view text);
std::optional<ResizeMode> parse_resize_mode(std::string_view text);  // exact
std::optional<SharpenFor> parse_sharpen_for(std::string_view text);
std::optional<SharpenAmount> parse_sharpen_amount(std::string_view text);
std::optional<DestinationMode> parse_destination_mode(std::string_view text);
std::optional<Conflict> parse_conflict(std::string_view text);
std::optional<DngCompression> parse_dng_compression(std::string_view text);
std::optional<MetadataPolicy> parse_metadata_policy(std::string_view text);
std::optional<HdrCurve> parse_hdr_curve(std::string_view text);

// Written forms.
std::string_view name(ExportFormat v);
std::string_view name(ResizeMode v);
std::string_view name(SharpenFor v);
std::string_view name(SharpenAmount v);
std::string_view name(DestinationMode v);
std::string_view name(Conflict v);
std::string_view name(DngCompression v);
std::string_view name(MetadataPolicy v);
std::string_view name(HdrCurve v);

// The file extension written for a rendered or DNG format ("jpg", "tif",
// ...); empty for original, which keeps the original's.
std::string_view extension(ExportFormat v);

struct Resize {
  ResizeMode mode = ResizeMode::LongEdge;
  float value = 2048.0f;      // in the mode's unit; the width for dimensions
  std::uint32_t height = 2048;  // dimensions only
  bool dont_enlarge = true;
  friend bool operator==(const Resize&, const Resize&) = default;
};

struct ExportOptions {
  ExportFormat format = ExportFormat::Jpeg;
  std::uint8_t quality = 90;  // 1..100
  std::optional<Resize> resize;
  std::uint16_t ppi = 240;  // 1..65535
  std::optional<std::uint32_t> limit_kb;
  SharpenFor sharpen = SharpenFor::None;
  SharpenAmount sharpen_amount = SharpenAmount::Standard;
  std::string naming = "{name}";
  std::uint32_t start_number = 1;  // 0..999999
  DestinationMode destination_mode = DestinationMode::SpecificFolder;
  std::string subfolder;
  Conflict conflict = Conflict::Unique;
  codecs::TiffCompression tiff_compression = codecs::TiffCompression::Deflate;
  DngCompression dng_compression = DngCompression::Lossless;
  MetadataPolicy metadata = MetadataPolicy::All;
  bool remove_location = false;
  std::optional<Watermark> watermark;
  pipeline::output::OutputSpace color_space = pipeline::output::OutputSpace::Srgb;
  std::optional<std::uint8_t> bit_depth;  // 8, 10, 16 or 32
  bool hdr = false;
  bool jxl_lossless = false;
  codecs::JxlEffort jxl_effort = codecs::JxlEffort::Normal;
  bool jxl_progressive = false;
  bool add_to_photos = false;
  std::string photos_album;
  HdrCurve hdr_transfer = HdrCurve::Pq;

  // Never fails: a value it cannot use gives that field's default.
  static ExportOptions from_json(const json::Value& params);
  // validate under "app.export", then from_json.
  static std::expected<ExportOptions, EngineError> from_params(const json::Value& params);
  // Readable by from_json; keys alphabetical, null fields left out.
  json::Value to_json() const;
  // {} for none, else {"resize": ..., "dontEnlarge": ...}.
  static json::Value resize_json(const std::optional<Resize>& resize);
  // Whether the parameters name a size in any form (null included).
  static bool has_size_param(const json::Value& params);

  friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

// The output pixel size for a native size (each side at least 1) under a
// resize: scaled by the mode, not enlarged under dontEnlarge, kept under
// 512 megapixels unless the native size is larger, at least one pixel on
// the short side and at most 65535 on the long side.
std::pair<std::uint32_t, std::uint32_t> resized_size(const std::optional<Resize>& resize, std::uint32_t width,
                                                     std::uint32_t height);

// Why a subfolder would lead outside the destination folder (an absolute
// path or a ".." component), or none. Applied to the subfolder as read.
std::optional<std::string> subfolder_escape(std::string_view subfolder);

}  // namespace osprane::engine::exporting

OSPRANE_JSON_DECLARE(osprane::engine::exporting::ResizeMode);
OSPRANE_JSON_DECLARE(osprane::engine::exporting::Resize);
