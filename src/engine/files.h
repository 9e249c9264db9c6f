// Photo files turned into what the library records and what the renderer
// works on: probing (the facts an import keeps, without developing),
// embedded previews read from a few hundred kilobytes of a raw file, and
// full loading into the linear Rec.2020 working space at a requested long
// edge. Every file is outside input: every failure is an error text, never
// a crash, and every allocation is bounded before it is made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/model/enums.h"
#include "catalog/model/meta.h"
#include "color/spaces.h"
#include "develop/embedded_lens.h"
#include "geom/orientation.h"
#include "json/declare.h"
#include "pipeline/request.h"
#include "raster/image.h"
#include "raw/color_data.h"
#include "raw/error.h"
#include "raw/format.h"

namespace osprane::raw {
struct RawImage;
struct RawInfo;
namespace profile {
struct ProfileTables;
}
namespace camera_table {
struct Camera;
}
}  // namespace osprane::raw
namespace osprane::meta {
struct Metadata;
}
namespace osprane::codecs {
struct Decoded;
struct DecodeOptions;
}  // namespace osprane::codecs
namespace osprane::pipeline::masks {
class Mattes;
}

namespace osprane::engine::files {

using Bytes = std::span<const std::uint8_t>;
using Image = raster::Image<raster::Rgb>;
using Srgb8 = raster::Image<raster::Rgba8>;

// ---------------------------------------------------------------- probing

// The facts recorded about one photo file without developing it.
struct ProbeInfo {
  catalog::model::Meta meta;
  // (kelvin, tint) of a raw whose header could be read.
  std::optional<std::pair<double, double>> as_shot_wb;
  std::optional<develop::settings::EmbeddedLens> embedded_lens;
  std::string format;                   // "JPEG", "PNG", "CR3", ...
  std::optional<std::string> captured;  // ISO 8601
  std::optional<std::string> modified;  // filled by the probe hook only
  std::optional<std::string> content_hash;
  std::optional<std::string> xmp;           // a raw file's own XMP packet
  std::optional<std::string> preview_only;  // why a raw is shown from its preview
  std::uint64_t file_size = 0;
  std::uint32_t width = 0;  // displayed: exchanged for quarter turns
  std::uint32_t height = 0;
  catalog::model::MediaKind kind = catalog::model::MediaKind::Image;

  friend bool operator==(const ProbeInfo&, const ProbeInfo&) = default;
};

using ProbeResult = std::expected<ProbeInfo, std::string>;

// The reason an AVIF file is refused.
inline constexpr std::string_view kAvifReason = "no AV1 decoder with a suitable licence is available yet";
inline constexpr std::string_view kCameraRawReason = "camera raw: decode with osprane-raw";

// Probes the whole file; the path serves only for its extension.
ProbeResult probe_bytes(std::string_view path, Bytes bytes);
// The same with the content hash already taken (hash_bytes of `bytes` in
// its 32-digit text form), as a reader that hashes while it reads has it.
ProbeResult probe_bytes(std::string_view path, Bytes bytes, std::string content_hash);

// The path's extension after the last dot of its last component, upper-cased
// by full Unicode rules; empty without one (".profile" has none).
std::string ext_upper(std::string_view path);

// For a recognised raw the header reader refused: the reason it is shown
// from its embedded preview, or the error that ends the probe or load.
std::expected<std::string, std::string> preview_reason(Bytes bytes, const raw::RawError& error);

// Exposure time as the library shows it: "2", "1/250".
std::string shutter_text(double seconds);

// The metadata block of a photo record from extracted metadata; every
// number in it is finite (a pair with a non-finite member is dropped).
catalog::model::Meta meta_block(const meta::Metadata& metadata);

// ------------------------------------------------------------- fit rule

// The size an image of width x height takes under `max_edge`: scale
// min(max_edge / w, max_edge / h, 1), each side rounded half away from zero,
// at least 1.
std::pair<std::size_t, std::size_t> fit_size(std::size_t width, std::size_t height, std::uint64_t max_edge);

// An EXIF orientation number 2 to 8 as its orientation; 0 or 1 gives
// `fallback`, anything else Normal.
geom::Orientation exif_orientation_or(std::uint32_t exif, geom::Orientation fallback);

// Every byte of the file at `path`, or "{path}: {system message}".
std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path);

// ------------------------------------------------------ embedded previews

inline constexpr std::uint64_t kHeadBytes = 4096;
inline constexpr std::uint64_t kPlannedPrefixBytes = 65536;
inline constexpr std::uint64_t kMaxPlannedFile = std::uint64_t{1} << 30;
inline constexpr int kPlanRounds = 8;
// Planned reading stops once it would read more than 6/10 of the file.
inline constexpr std::uint64_t kPlanShareNumerator = 6;
inline constexpr std::uint64_t kPlanShareDenominator = 10;
inline constexpr std::uint64_t kDecodePixelLimit = std::uint64_t{1} << 30;

struct PreviewWindow {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> window;
  std::uint64_t bytes_read = 0;
  std::uint64_t file_len = 0;
  bool planned = false;
  bool adobe_rgb = false;
};

// Where the window reader takes its bytes: a file or, for tests and fuzzing,
// a buffer standing in for one.
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  // The length, or the system's message.
  virtual std::expected<std::uint64_t, std::string> length() = 0;
  // Exactly out.size() bytes at `offset`, or the system's message.
  virtual std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Bytes in memory standing in for a file; each read is counted.
class MemorySource : public RandomAccess {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(bytes) {}
  std::expected<std::uint64_t, std::string> length() override { return bytes_.size(); }
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  Bytes bytes_;
  std::uint64_t bytes_read_ = 0;
};

// A window, no window (the caller reads the whole file), or an error text.
using WindowResult = std::expected<std::optional<PreviewWindow>, std::string>;

// The window of the preview covering `max_edge`, read through `source`;
// `path` only names the file in messages.
WindowResult preview_window_from(RandomAccess& source, std::string_view path, std::uint64_t max_edge);
WindowResult preview_window(std::string_view path, std::uint64_t max_edge);

// The first n bytes of the source, or "{path}: {message}".
std::expected<std::vector<std::uint8_t>, std::string> read_prefix_at(RandomAccess& source, std::string_view path,
                                                                     std::uint64_t n);

enum class PreviewChoice : std::uint8_t { Largest, Covering };

// The chosen embedded preview decoded (or the whole file decoded, for a
// TIFF-like raw without one); nothing when there is none or it fails.
std::optional<codecs::Decoded> decode_raw_preview(Bytes file, const codecs::DecodeOptions& options,
                                                  PreviewChoice choice, std::uint64_t size);

// The preview covering max_edge, fitted and turned upright, 8-bit sRGB.
std::optional<Srgb8> embedded_preview_srgb(Bytes file, std::uint64_t max_edge);

// The largest preview in the working space, fitted and upright, with the
// source information of an ordinary image.
std::optional<std::pair<Image, pipeline::SourceInfo>> load_embedded_preview(Bytes file, std::uint64_t max_edge);

// The session's preview loader: reads the window when it can, else the
// whole file; holds twice the file's length at the work gate meanwhile.
using PreviewLoader = std::function<std::optional<Srgb8>(const std::string& path, std::uint64_t max_edge)>;
PreviewLoader fs_preview_loader();

// ------------------------------------------------ colour and white balance

struct CameraColourModel {
  color::Mat3 matrix;  // camera RGB to linear Rec.2020, used in single precision
  std::shared_ptr<const raw::profile::ProfileTables> tables;
  std::array<float, 3> wb{1.0f, 1.0f, 1.0f};
  float gain = 1.0f;
  // A fitted camera look: its matrix on the working-space result, then its
  // hue/saturation table.
  color::Mat3 look = color::Mat3::identity();
  std::shared_ptr<const raw::profile::HsvTable> look_table;

  raster::Rgb pixel(const raster::Rgb& c) const;
  // Every pixel through `pixel`, rows in parallel.
  void apply(Image& image) const;
};

struct WbScaleOf {
  std::optional<color::Xy> xy;
  const raw::camera_table::Camera* table_camera = nullptr;
  bool has_matrix = false;
  bool wb_unknown = false;
  bool wb_from_tables = false;

  static WbScaleOf make(raw::RawFormat format, const raw::ColorData& color,
                        const std::optional<std::array<float, 3>>& multipliers, const meta::Metadata& metadata);
};

// How coarsely a raw may be binned when only `max_edge` is wanted: 8, 6,
// 4, 3, 2 or nothing.
std::optional<std::size_t> bin_factor(const raw::RawImage& image, std::uint64_t max_edge);

// The same decision from the crop's longer side and which factors the
// mosaic allows.
std::optional<std::size_t> bin_factor_for(std::uint64_t long_side, std::uint64_t max_edge,
                                          const std::function<bool(std::size_t)>& can_bin);

// The camera-space white level per channel for highlight reconstruction
// under camera-to-working matrix m; (1, 1, 1) whenever m is unsuitable.
std::array<float, 3> clipped_white(const color::Mat3& m);

// (kelvin, tint) of a white point, each rounded half away from zero.
std::pair<double, double> rounded_temp_tint(color::Xy white);

// ------------------------------------------------------------ full loading

// What the photo's denoised picture must have been made from.
struct TwinSpec {
  std::string path;
  std::string key;
};

struct Loaded {
  Image image;
  std::optional<Image> twin;
  pipeline::SourceInfo info;
};

using LoadResult = std::expected<std::pair<Image, pipeline::SourceInfo>, std::string>;
using PairResult = std::expected<Loaded, std::string>;

// The load itself on the calling thread. Owned bytes are freed as soon as
// nothing needs them, before development.
PairResult load_bytes_now(std::vector<std::uint8_t>&& owned, std::uint64_t max_edge,
                          const std::optional<TwinSpec>& twin);
PairResult load_bytes_now(Bytes borrowed, std::uint64_t max_edge, const std::optional<TwinSpec>& twin);

// The load as one scope of the shared worker pool: inline on a pool worker,
// else handed to the pool while the caller waits.
LoadResult load_bytes(Bytes bytes, std::uint64_t max_edge);
LoadResult load_vec(std::vector<std::uint8_t>&& bytes, std::uint64_t max_edge);
PairResult load_vec_pair(std::vector<std::uint8_t>&& bytes, std::uint64_t max_edge, const TwinSpec& twin);

// A raw file loaded with another picture standing in for its embedded
// preview when its camera look is fitted (tools that measure fits).
LoadResult load_with_preview(Bytes bytes, std::uint64_t max_edge,
                             const std::function<std::optional<codecs::Decoded>()>& preview);

// Reads the file at `path` and loads it (the loader hook without its
// admission; tools and tests).
LoadResult load(const std::string& path, std::uint64_t max_edge);

// The camera's semantic mattes of a DNG file, upright.
std::shared_ptr<const pipeline::masks::Mattes> dng_mattes(Bytes bytes, const raw::RawInfo& info);

// Bytes the hooks ask the work gate for.
std::uint64_t loader_admission(std::uint64_t file_size, std::uint64_t max_edge);
std::uint64_t pair_loader_admission(std::uint64_t file_size, std::uint64_t max_edge);

using Loader = std::function<LoadResult(const std::string& path, std::uint64_t max_edge)>;
using Prober = std::function<ProbeResult(const std::string& path)>;
using PairLoader =
    std::function<PairResult(const std::string& path, std::uint64_t max_edge, const TwinSpec& twin)>;

struct FsHooks {
  Loader loader;
  Prober prober;
};

// The file-system hooks the session installs into the media cache.
FsHooks fs_hooks();
PairLoader fs_pair_loader();

}  // namespace osprane::engine::files

// Written with the field names above ("content_hash", "as_shot_wb", ...);
// absent values are left out.
OSPRANE_JSON_DECLARE(osprane::engine::files::ProbeInfo);
