// Full loading: the bytes of one photo file turned into the linear Rec.2020
// working image at a requested long edge, with what the renderer needs to
// know about it.
#include <tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <variant>

#include "base/format.h"
#include "codecs/decode.h"
#include "codecs/decoded.h"
#include "color/cct.h"
#include "engine/camera_preview/starting_colour.h"
#include "engine/files.h"
#include "engine/internal/file_access.h"
#include "engine/lens_profiles.h"
#include "engine/memory.h"
#include "meta/extract.h"
#include "pipeline/local_tone.h"
#include "pipeline/mattes.h"
#include "pipeline/source.h"
#include "pipeline/timing.h"
#include "raster/orient.h"
#include "raster/resample.h"
#include "raw/binned.h"
#include "raw/decode.h"
#include "raw/develop.h"
#include "raw/develop/camera_color.h"
#include "raw/develop/camera_table.h"
#include "raw/develop/highlight.h"
#include "raw/develop/profile_tables.h"
#include "raw/dng/semantic_mask.h"
#include "raw/finish.h"
#include "raw/probe.h"

namespace osprane::engine::files {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kClipLevel = 0.99f;
// Targets up to this long edge take the fast demosaic.
constexpr std::uint64_t kFastDemosaicEdge = 600;
// Admission factors of the hooks: small targets bin and need less.
constexpr std::uint64_t kSmallTarget = 512;

// The file's bytes, borrowed or owned; owned ones can be let go early.
class LoadBytes {
 public:
  explicit LoadBytes(Bytes borrowed) : view_(borrowed) {}
  explicit LoadBytes(std::vector<std::uint8_t>&& owned) : owned_(std::move(owned)), view_(owned_) {}
  Bytes view() const { return view_; }
  void release() {
    if (!owned_.empty()) {
      std::vector<std::uint8_t>().swap(owned_);
      view_ = {};
    }
  }

 private:
  std::vector<std::uint8_t> owned_;
  Bytes view_;
};

// Timing marks of one load, for the profile line.
struct Marks {
  Clock::time_point start = Clock::now();
  std::vector<std::pair<const char*, Clock::time_point>> steps;
  void mark(const char* name) { steps.emplace_back(name, Clock::now()); }
  std::string text() const {
    std::string out;
    Clock::time_point previous = start;
    for (const auto& [name, at] : steps) {
      if (!out.empty()) out += ", ";
      out += base::format("{} {:.1}", name, std::chrono::duration<double, std::milli>(at - previous).count());
      previous = at;
    }
    return out;
  }
};

bool is_lens_opcode(const raw::opcodes::Opcode& op) {
  return std::holds_alternative<raw::opcodes::WarpRectilinear>(op) ||
         std::holds_alternative<raw::opcodes::WarpRectilinear2>(op) ||
         std::holds_alternative<raw::opcodes::FixVignetteRadial>(op);
}

std::optional<pipeline::tone::CameraTone> tone_of_curve(const raw::profile::ToneCurve& curve) {
  pipeline::tone::Knots knots{};
  for (std::size_t k = 0; k < knots.size(); ++k) {
    const float x = static_cast<float>(std::exp2(12.0 * static_cast<double>(k) / 31.0 - 12.0));
    knots[k] = {x, std::min(curve.eval(x), 0.9995f)};
  }
  return pipeline::tone::CameraTone::from_knots(knots);
}

std::shared_ptr<const pipeline::local_tone::LocalTone> local_tone_of(const raw::RawImage& image) {
  if (!image.color.gain_table_map) return nullptr;
  const std::size_t w = image.active_area.width;
  const std::size_t h = image.active_area.height;
  const raw::Rect crop = raw::develop_crop(image, w, h);
  const double fw = static_cast<double>(w == 0 ? 1 : w);
  const double fh = static_cast<double>(h == 0 ? 1 : h);
  auto tone = std::make_shared<pipeline::local_tone::LocalTone>();
  tone->map = *image.color.gain_table_map;
  tone->placement.origin = {static_cast<double>(crop.x) / fw, static_cast<double>(crop.y) / fh};
  tone->placement.scale = {static_cast<double>(crop.width) / fw, static_cast<double>(crop.height) / fh};
  tone->placement.orientation = image.orientation;
  return tone;
}

// Highlights, colour, fit and orientation of a developed camera-RGB image.
void finish_developed(Image& image, const std::vector<std::uint8_t>& mask, const CameraColourModel& model,
                      std::uint64_t max_edge, geom::Orientation orientation, Marks& marks) {
  marks.mark("develop");
  marks.mark("transform");
  const auto white = clipped_white(model.matrix);
  if (!mask.empty()) {
    raw::highlight::reconstruct_masked(image, model.wb, white, mask, kClipLevel);
  } else {
    raw::highlight::reconstruct_with(image, model.wb, white, kClipLevel);
  }
  marks.mark("highlights");
  model.apply(image);
  marks.mark("colour");
  const auto [w, h] = fit_size(image.width, image.height, max_edge);
  if (w != image.width || h != image.height) image = raster::resize(image, w, h, raster::ResampleFilter::Box);
  marks.mark("fit");
  if (orientation != geom::Orientation::Normal) image = raster::into_oriented(std::move(image), orientation);
  marks.mark("orient");
}

PairResult load_image(LoadBytes& bytes, std::uint64_t max_edge) {
  codecs::DecodeOptions options;
  options.max_pixels = kDecodePixelLimit;
  const auto side = static_cast<std::uint32_t>(std::min<std::uint64_t>(max_edge, std::numeric_limits<std::uint32_t>::max()));
  options.target = codecs::TargetSize{side, side};
  auto decoded = codecs::decode(bytes.view(), options);
  if (!decoded) return std::unexpected(decoded.error().message());
  bytes.release();
  Image image = decoded->to_working();
  const std::uint16_t exif = decoded->orientation;
  decoded = std::unexpected(codecs::Error::unrecognised());  // the decoded copy is no longer needed
  const auto [w, h] = fit_size(image.width, image.height, max_edge);
  if (w != image.width || h != image.height) image = raster::resize(image, w, h, raster::ResampleFilter::Mitchell);
  if (exif >= 2 && exif <= 8) image = raster::into_oriented(std::move(image), static_cast<geom::Orientation>(exif - 1));
  return Loaded{std::move(image), std::nullopt, pipeline::SourceInfo{}};
}

PairResult load_raw(LoadBytes& bytes, std::uint64_t max_edge, const camera_preview::PreviewSource& preview = {}) {
  auto decoded = raw::decode(bytes.view());
  if (!decoded) {
    auto reason = preview_reason(bytes.view(), decoded.error());
    if (!reason) return std::unexpected(reason.error());
    auto preview = load_embedded_preview(bytes.view(), max_edge);
    if (!preview) return std::unexpected("unsupported raw (" + *reason + ") without an embedded preview");
    return Loaded{std::move(preview->first), std::nullopt, std::move(preview->second)};
  }
  raw::RawImage& image = *decoded;
  const Bytes file = bytes.view();
  auto lens = lens_profiles::for_raw(raw::info(image), std::function<meta::Metadata()>([file] {
                                       return meta::extract(file);
                                     }));
  // The camera look is fitted against the distortion the file declares; the
  // renderer then corrects distortion and vignetting from the lens data.
  const auto geometry = camera_preview::lens_geometry(image.opcodes.list3);
  std::erase_if(image.opcodes.list3, is_lens_opcode);
  const WbScaleOf scale = WbScaleOf::make(image.format, image.color, image.as_shot_wb, image.metadata);

  camera_preview::StartingColour start;
  std::shared_ptr<const pipeline::masks::Mattes> mattes;
  const auto colour_side = [&] { start = camera_preview::starting_colour(image, file, geometry, lens, preview); };
  if (image.format == raw::RawFormat::Dng) {
    // The colour side may fill the image's colour data; the mattes side
    // reads its own copy of the header.
    const raw::RawInfo header = raw::info(image);
    base::join(colour_side, [&] { mattes = dng_mattes(file, header); });
  } else {
    colour_side();
  }
  bytes.release();

  Marks marks;
  Image developed;
  std::vector<std::uint8_t> mask;
  bool binned = false;
  if (const auto factor = bin_factor(image, max_edge)) {
    auto result = raw::develop_binned_masked(image, *factor, kClipLevel);
    if (!result) return std::unexpected(result.error().message());
    if (*result) {
      developed = std::move((*result)->image);
      mask = std::move((*result)->mask);
      binned = true;
    }
  }
  if (!binned) {
    auto result = raw::develop(image, max_edge <= kFastDemosaicEdge ? 0 : 2);
    if (!result) return std::unexpected(result.error().message());
    developed = std::move(*result);
  }

  CameraColourModel model;
  const double weight = raw::camera_color::illuminant_weight(image.color, start.white.x, start.white.y);
  if (auto tables = raw::profile::ProfileTables::make(image.color, weight)) {
    model.tables = std::make_shared<const raw::profile::ProfileTables>(std::move(*tables));
  }
  model.matrix = start.transform.matrix;
  if (start.look) {
    model.look = start.look->matrix;
    if (start.look->hue_sat) model.look_table = std::make_shared<const raw::profile::HsvTable>(*start.look->hue_sat);
  }
  model.wb = start.transform.multipliers;
  model.gain = static_cast<float>(std::exp2(start.transform.baseline_exposure));

  finish_developed(developed, mask, model, max_edge, image.orientation, marks);
  if (pipeline::profiling()) {
    std::fprintf(stderr, "[profile] raw source %zu×%zu (max %llu, ms after decode): %s\n", developed.width,
                 developed.height, static_cast<unsigned long long>(max_edge), marks.text().c_str());
  }

  pipeline::SourceInfo info;
  info.is_raw = true;
  info.lens = std::move(lens);
  info.mattes = std::move(mattes);
  info.no_as_shot_white = scale.wb_unknown;
  info.wb_from_tables = scale.wb_from_tables;
  if (scale.wb_unknown) {
    info.as_shot = {6500.0, 0.0};
  } else {
    const auto [t, tint] = rounded_temp_tint(scale.xy ? *scale.xy : start.white);
    info.as_shot = {t, tint};
  }
  if (scale.has_matrix && !start.transform.generic) {
    raw::ColorData data = image.color;
    data.hue_sat_map1.reset();
    data.hue_sat_map2.reset();
    data.look_table.reset();
    info.camera = std::make_shared<const pipeline::CameraColor>(pipeline::CameraColor{std::move(data), start.white});
  }
  if (image.color.tone_curve) info.camera_tone = tone_of_curve(*image.color.tone_curve);
  // A fitted look's tone is the camera's own and takes the place of the
  // file's.
  if (start.look) info.camera_tone = start.look->tone;
  info.local_tone = local_tone_of(image);
  return Loaded{std::move(developed), std::nullopt, std::move(info)};
}

PairResult load_now(LoadBytes& bytes, std::uint64_t max_edge) {
  if (raw::probe(bytes.view())) return load_raw(bytes, max_edge);
  return load_image(bytes, max_edge);
}

// Runs the load as one scope of the shared worker pool: at once on a pool
// worker, else handed to the pool while the caller waits.
template <class F>
auto in_pool(F&& body) -> decltype(body()) {
  if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized) return body();
  static tbb::task_arena arena;
  std::optional<decltype(body())> result;
  arena.execute([&] { result.emplace(body()); });
  return std::move(*result);
}

LoadResult without_twin(PairResult&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return std::pair{std::move(result->image), std::move(result->info)};
}

std::uint64_t saturating_times(std::uint64_t a, std::uint64_t b) {
  return base::checked_mul(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

PairResult load_bytes_now(std::vector<std::uint8_t>&& owned, std::uint64_t max_edge,
                          const std::optional<TwinSpec>&) {
  // No denoised pictures are made yet, so there is never a twin to read.
  LoadBytes bytes(std::move(owned));
  return load_now(bytes, max_edge);
}

PairResult load_bytes_now(Bytes borrowed, std::uint64_t max_edge, const std::optional<TwinSpec>&) {
  LoadBytes bytes(borrowed);
  return load_now(bytes, max_edge);
}

LoadResult load_bytes(Bytes bytes, std::uint64_t max_edge) {
  return without_twin(in_pool([&] { return load_bytes_now(bytes, max_edge, std::nullopt); }));
}

LoadResult load_vec(std::vector<std::uint8_t>&& bytes, std::uint64_t max_edge) {
  return without_twin(in_pool([&] { return load_bytes_now(std::move(bytes), max_edge, std::nullopt); }));
}

PairResult load_vec_pair(std::vector<std::uint8_t>&& bytes, std::uint64_t max_edge, const TwinSpec& twin) {
  return in_pool([&] { return load_bytes_now(std::move(bytes), max_edge, std::optional<TwinSpec>(twin)); });
}

LoadResult load_with_preview(Bytes bytes, std::uint64_t max_edge, const camera_preview::PreviewSource& preview) {
  return without_twin(in_pool([&]() -> PairResult {
    LoadBytes borrowed(bytes);
    if (!raw::probe(bytes)) return std::unexpected(std::string("not a camera raw file"));
    return load_raw(borrowed, max_edge, preview);
  }));
}

LoadResult load(const std::string& path, std::uint64_t max_edge) {
  auto bytes = internal::read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  return load_vec(std::move(*bytes), max_edge);
}

std::shared_ptr<const pipeline::masks::Mattes> dng_mattes(Bytes bytes, const raw::RawInfo& info) {
  using pipeline::masks::MatteKind;
  if (info.format != raw::RawFormat::Dng) return nullptr;
  static constexpr std::string_view kPrefix = "urn:com:apple:photo:";
  static constexpr std::pair<std::string_view, MatteKind> kKinds[] = {
      {"semanticskymatte", MatteKind::Sky},         {"portraiteffectsmatte", MatteKind::Person},
      {"semanticskinmatte", MatteKind::Skin},       {"semantichairmatte", MatteKind::Hair},
      {"semanticteethmatte", MatteKind::Teeth},     {"semanticglassesmatte", MatteKind::Glasses},
  };
  const raw::Rect image_rect{0, 0, info.active_area.width, info.active_area.height};
  const raw::Rect crop = raw::crop_within(info.crop, info.active_area.width, info.active_area.height);
  auto mattes = std::make_shared<pipeline::masks::Mattes>();
  bool any = false;
  for (const auto& mask : raw::semantic::semantic_masks(bytes)) {
    if (mask.name.size() < 20 || !mask.name.starts_with(kPrefix)) continue;
    const std::string_view part = std::string_view(mask.name).substr(mask.name.rfind(':') + 1);
    const auto* kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) { return k.first == part; });
    if (kind == std::end(kKinds)) continue;
    auto developed = raw::semantic::SemanticMask::developed(mask, image_rect, crop);
    if (!developed) continue;
    if (kind->second != MatteKind::Sky) {
      const auto& px = developed->pixels;
      if (std::none_of(px.begin(), px.end(), [](std::uint8_t v) { return v >= 128; })) continue;
    }
    pipeline::masks::Matte oriented = raster::into_oriented(std::move(*developed), info.orientation);
    mattes->push(kind->second, std::move(oriented));
    any = true;
  }
  if (!any) return nullptr;
  return mattes;
}

std::uint64_t loader_admission(std::uint64_t file_size, std::uint64_t max_edge) {
  return saturating_times(file_size, max_edge <= kSmallTarget ? 3 : 6);
}

std::uint64_t pair_loader_admission(std::uint64_t file_size, std::uint64_t max_edge) {
  return saturating_times(file_size, max_edge <= kSmallTarget ? 4 : 10);
}

FsHooks fs_hooks() {
  FsHooks hooks;
  hooks.loader = [](const std::string& path, std::uint64_t max_edge) -> LoadResult {
    const std::uint64_t length = internal::file_length(path).value_or(0);
    const memory::Permit permit = memory::admit_work(loader_admission(length, max_edge));
    auto bytes = internal::read_whole(path);
    if (!bytes) return std::unexpected(bytes.error());
    LoadResult result = load_vec(std::move(*bytes), max_edge);
    memory::release();
    return result;
  };
  hooks.prober = [](const std::string& path) -> ProbeResult {
    const std::uint64_t length = internal::file_length(path).value_or(0);
    const memory::Permit permit = memory::work_gate().acquire(length);
    auto file = internal::read_whole_hashed(path);
    if (!file) return std::unexpected(file.error());
    ProbeResult result = probe_bytes(path, file->bytes(), std::move(file->hash));
    if (result) result->modified = internal::modified_civil(path);
    return result;
  };
  return hooks;
}

PairLoader fs_pair_loader() {
  return [](const std::string& path, std::uint64_t max_edge, const TwinSpec& twin) -> PairResult {
    const std::uint64_t length = internal::file_length(path).value_or(0);
    const memory::Permit permit = memory::admit_work(pair_loader_admission(length, max_edge));
    auto bytes = internal::read_whole(path);
    if (!bytes) return std::unexpected(bytes.error());
    PairResult result = load_vec_pair(std::move(*bytes), max_edge, twin);
    memory::release();
    return result;
  };
}

}  // namespace osprane::engine::files
