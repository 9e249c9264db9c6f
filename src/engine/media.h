// Where a photo's pixels come from and how a render job turns them into a
// picture. A SourceRef says how to obtain a decoded source (already cached,
// scaled from a cached preview, painted demo scene, or a photo file with its
// loader); a DecodedSource is the linear working-space picture with what the
// loader learnt. The MediaCache keeps decoded sources at three levels within
// half the memory budget and owns the preview cache; a RenderJob carries all
// it needs to run on any worker and always returns a RenderResult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/model/photo.h"
#include "engine/availability.h"
#include "develop/settings.h"
#include "engine/files.h"
#include "pipeline/request.h"
#include "pipeline/stage_cache.h"
#include "preview/cache.h"
#include "preview/hash.h"
#include "preview/lru.h"
#include "scenes/scene.h"

namespace osprane::engine::media {

using catalog::model::PhotoId;
using develop::settings::SharedSettings;
using SharedImage = std::shared_ptr<const raster::Image<raster::Rgb>>;

inline constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();
inline constexpr std::size_t THUMB_EDGE = 512;
inline constexpr std::size_t PREVIEW_EDGE = 2560;

// Source levels.
inline constexpr std::uint8_t LEVEL_THUMB = 0;
inline constexpr std::uint8_t LEVEL_PREVIEW = 1;
inline constexpr std::uint8_t LEVEL_FULL = 2;

inline constexpr std::string_view CLOSING = "Pellora is closing";
inline constexpr std::string_view DENOISE_UNREADABLE =
    "the cached AI Denoise picture could not be read; clear the denoise cache and retry";
inline constexpr std::string_view NO_QUICK_PREVIEW = "no quick preview";
// Why the GPU did not render: this build has no GPU back end.
inline constexpr std::string_view NO_GPU = "the GPU back end is not available";

// "no decoder available for {path}".
std::string no_decoder_for(std::string_view path);

// ---- decoded sources ----

// What a photo's denoised picture was made from. `ready`, when present, is
// asked before the picture is used: yes, no, or an error text.
struct DenoiseSpec {
  std::string path;
  std::string key;
  std::shared_ptr<const std::function<std::expected<bool, std::string>()>> ready;
};

// The denoised picture and the memo of its last blend with the original.
struct Twin {
  explicit Twin(SharedImage picture) : denoised(std::move(picture)) {}
  SharedImage denoised;
  std::mutex mutex;
  std::uint32_t blend_key = 0;  // thousandths; 0 while there is no blend
  SharedImage blended;
};

struct DecodedSource {
  std::optional<pipeline::SourceInfo> info;  // absent for demo scenes
  SharedImage image;
  std::shared_ptr<Twin> twin;
  std::optional<pipeline::tone::CameraTone> camera_tone;

  // The picture to develop at a denoise amount in [0, 1].
  SharedImage image_for(float amount) const;
  // The source's own information completed from the catalog's.
  pipeline::SourceInfo info_or(pipeline::SourceInfo fallback) const;
  // The bytes it holds, as the caches count them.
  std::uint64_t bytes() const;
};

// ---- source references ----

struct CachedRef {
  DecodedSource source;
};
struct ScaledRef {
  DecodedSource source;
  std::size_t max_edge = THUMB_EDGE;
};
struct DemoRef {
  scenes::Scene scene;
  std::size_t max_edge = NO_LIMIT;
};
struct FileRef {
  std::string path;
  std::optional<std::pair<DenoiseSpec, std::shared_ptr<const files::PairLoader>>> denoise;
  std::size_t max_edge = NO_LIMIT;
  std::shared_ptr<const files::Loader> loader;
  // The photo's smart preview, loaded instead when the file fails.
  std::optional<std::string> smart;
};
// A smart preview alone, for a photo whose file is gone.
struct SmartRef {
  std::string path;
};
using SourceRef = std::variant<CachedRef, ScaledRef, DemoRef, FileRef, SmartRef>;

std::expected<DecodedSource, std::string> load_source(const SourceRef& ref);

// The fallback source information of a photo from its catalog record.
pipeline::SourceInfo source_info(const catalog::model::Photo& photo);
// Size class of a grid thumbnail: 128, 256, 384 or 512.
std::size_t thumb_bucket(std::size_t requested);

// ---- the settings-hash memo ----

// Remembers the hash of each photo's settings object while that very
// object lives. Identity is the shared allocation, held through a weak
// reference: a new settings object can never be taken for an old one that
// happened to live at the same address.
class SettingsHashes {
 public:
  static constexpr std::size_t CAPACITY = 1024;
  std::uint64_t get(PhotoId photo, const SharedSettings& settings);
  std::size_t size() const { return map_.size(); }
  void clear();

 private:
  struct Entry {
    std::weak_ptr<const develop::settings::DevelopSettings> settings;
    std::uint64_t hash = 0;
  };
  std::vector<PhotoId> queue_;  // first in, first out
  std::size_t queue_head_ = 0;
  std::map<PhotoId, Entry> map_;
};

// ---- the media cache ----

class DenoiseIndex {
 public:
  void set(PhotoId photo, DenoiseSpec spec) { specs_[photo] = std::move(spec); }
  const DenoiseSpec* spec(PhotoId photo) const;
  bool remove(PhotoId photo) { return specs_.erase(photo) > 0; }
  void clear() { specs_.clear(); }
  std::vector<PhotoId> ids() const;

 private:
  std::map<PhotoId, DenoiseSpec> specs_;
};

struct MediaUsage {
  std::size_t thumb_count = 0;
  std::uint64_t thumb_bytes = 0;
  std::size_t preview_count = 0;
  std::uint64_t preview_bytes = 0;
  std::size_t full_count = 0;
  std::uint64_t full_bytes = 0;
  friend bool operator==(const MediaUsage&, const MediaUsage&) = default;
};

class MediaCache {
 public:
  static constexpr std::uint64_t MAX_THUMB_BYTES = 384ull << 20;
  static constexpr std::uint64_t MAX_PREVIEW_CACHE_BYTES = 128ull << 20;

  // With half the process memory budget.
  MediaCache();
  explicit MediaCache(std::uint64_t budget);

  std::optional<DecodedSource> get_source(PhotoId photo, std::uint8_t level);
  bool has_source(PhotoId photo, std::uint8_t level) const;
  void insert_source(PhotoId photo, std::uint8_t level, DecodedSource source);
  void forget(PhotoId photo);
  void clear_sources();
  void set_on_screen(std::optional<PhotoId> photo);
  void set_full_capacity(std::size_t n);
  void set_preview_capacity(std::size_t n) { preview_capacity_ = n; }
  void enforce_budget();
  MediaUsage usage() const;

  SourceRef source_ref_with(const catalog::model::Photo& photo, std::uint8_t level, bool use_cached);
  SourceRef origin_ref(const catalog::model::Source& source, std::size_t max_edge);
  pipeline::SourceInfo source_facts(PhotoId photo, pipeline::SourceInfo fallback) const;
  std::uint64_t denoise_salt(PhotoId photo, const develop::settings::DevelopSettings& settings) const;

  // The library's smart-previews folder; none leaves every photo to its file.
  void set_smart_folder(std::optional<std::filesystem::path> folder) { smart_folder_ = std::move(folder); }
  const std::optional<std::filesystem::path>& smart_folder() const { return smart_folder_; }
  // Whether files exist, as the job builders ask it.
  availability::Availability& availability() { return availability_; }

  void attach_disk_cache(const std::filesystem::path& folder, std::uint64_t disk_bytes);
  void set_disk_cache_bytes(const std::filesystem::path& folder, std::uint64_t bytes);
  const std::shared_ptr<preview::PreviewCache>& preview_cache() const { return preview_cache_; }

  SettingsHashes& hashes() { return hashes_; }
  DenoiseIndex& denoise() { return denoise_; }
  std::uint64_t budget() const { return budget_; }

  // The file-system hooks the session installs.
  void set_loader(files::Loader loader);
  void set_pair_loader(files::PairLoader loader);
  void set_prober(files::Prober prober);
  void set_preview_loader(files::PreviewLoader loader);
  const std::shared_ptr<const files::Prober>& prober() const { return prober_; }
  const std::shared_ptr<const files::PreviewLoader>& preview_loader() const { return preview_loader_; }

 private:
  struct Held {
    DecodedSource source;
    PhotoId photo = 0;
    std::uint64_t tick = 0;
  };
  static void insert_into(std::vector<Held>& list, std::size_t capacity, PhotoId photo, DecodedSource source);
  static std::uint64_t bytes_of(const std::vector<Held>& list);
  std::size_t preview_capacity() const { return preview_capacity_ == 0 ? 4 : preview_capacity_; }

  std::optional<PhotoId> on_screen_;
  SettingsHashes hashes_;
  std::vector<Held> previews_;
  std::vector<Held> fulls_;
  std::vector<scenes::Scene> scenes_;
  std::optional<std::filesystem::path> smart_folder_;
  availability::Availability availability_;
  preview::Lru<PhotoId, DecodedSource> thumbs_;
  std::shared_ptr<preview::PreviewCache> preview_cache_;
  DenoiseIndex denoise_;
  std::shared_ptr<const files::PairLoader> pair_loader_;
  std::size_t full_capacity_ = 1;
  std::size_t preview_capacity_ = 0;
  std::uint64_t budget_;
  std::shared_ptr<const files::Loader> loader_;
  std::shared_ptr<const files::Prober> prober_;
  std::shared_ptr<const files::PreviewLoader> preview_loader_;
};

// ---- render jobs ----

struct RenderResult {
  std::optional<preview::Hash128> source_key;
  std::expected<pipeline::Rendered, std::string> rendered = std::unexpected(std::string());
  std::optional<DecodedSource> decoded;
  std::optional<std::string> gpu_fallback;
  std::uint64_t tick = 0;
  PhotoId photo = 0;
  std::uint64_t key = 0;
  std::uint8_t level = 0;
  std::optional<std::uint8_t> quick;
};

// The three colour-grading wheels a variant can hide.
struct Wheels {
  bool shadows = false;
  bool midtones = false;
  bool highlights = false;
};

struct RenderJob {
  std::optional<preview::Hash128> source_key;
  pipeline::SourceInfo info;
  pipeline::RenderRequest options;
  std::shared_ptr<preview::PreviewCache> thumb_cache;
  preview::Hash128 thumb_key;
  std::shared_ptr<preview::PreviewCache> view_cache;
  preview::Hash128 view_key;
  catalog::model::Source origin;
  SourceRef source;
  SharedSettings settings = develop::settings::default_shared();
  std::uint64_t tick = 0;
  std::uint64_t generation = 0;
  PhotoId photo = 0;
  std::uint64_t key = 0;
  std::shared_ptr<pipeline::StageCache> stages;
  std::uint8_t level = 0;
  // Stores only the picture into the view level when on.
  bool cacheable = true;

  // The run under the panic guard ("the render"); never fails by itself.
  static RenderResult run(RenderJob job);
  static RenderResult run_unguarded(RenderJob job);

  // Variants: each keeps `key` a function of the job's content.
  RenderJob with_proof(std::optional<pipeline::Proof> proof) &&;
  RenderJob with_stages(std::shared_ptr<pipeline::StageCache> stages) &&;
  RenderJob with_overlay(pipeline::Overlay overlay) &&;
  RenderJob with_hidden_grading(Wheels wheels) &&;
};

// The develop step of a run: the picture and why the GPU did not render it.
std::pair<pipeline::Rendered, std::optional<std::string>> develop_reporting(
    const SharedImage& image, const pipeline::SourceInfo& info, const develop::settings::DevelopSettings& settings,
    const pipeline::RenderRequest& options, const std::shared_ptr<pipeline::StageCache>& stages, bool gpu_allowed);

// The mixes the variants fold into the key.
std::uint64_t proof_mix(const std::optional<pipeline::Proof>& proof);
std::uint64_t overlay_mix(const pipeline::Overlay& overlay);

// The cheap first answer for a grid thumbnail.
struct QuickJob {
  std::vector<std::pair<std::shared_ptr<preview::PreviewCache>, preview::Hash128>> caches;
  std::optional<std::pair<std::string, std::shared_ptr<const files::PreviewLoader>>> embedded;
  std::size_t max_edge = THUMB_EDGE;
  std::uint64_t tick = 0;
  PhotoId photo = 0;
  std::uint64_t key = 0;
  std::shared_ptr<RenderJob> full;

  static RenderResult run(QuickJob job);
  static RenderResult run_unguarded(QuickJob job);
};

// Process-wide: while set (from the start of the application's shutdown),
// runs answer CLOSING instead of loading.
void set_shutting_down(bool closing);
bool shutting_down();

}  // namespace osprane::engine::media
