#include "engine/media.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "base/format.h"
#include "engine/demo.h"
#include "engine/guard.h"
#include "engine/memory.h"
#include "engine/smart/folder.h"
#include "engine/smart/preview_file.h"
#include "pipeline/lut.h"
#include "pipeline/local_tone.h"
#include "pipeline/mattes.h"
#include "pipeline/render.h"
#include "raster/resample.h"

namespace osprane::engine::media {

namespace model = catalog::model;
using develop::settings::DevelopSettings;

std::string no_decoder_for(std::string_view path) { return base::format("no decoder available for {}", path); }

namespace {

std::atomic<bool> closing{false};

std::size_t fitted_side(std::size_t side, double scale) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(side) * scale)));
}

SharedImage share_image(raster::Image<raster::Rgb>&& image) {
  return std::make_shared<const raster::Image<raster::Rgb>>(std::move(image));
}

}  // namespace

void set_shutting_down(bool value) { closing.store(value); }
bool shutting_down() { return closing.load(); }

// ---- decoded sources ----

SharedImage DecodedSource::image_for(float amount) const {
  if (!twin || !(amount > 0.0f)) return image;
  const auto& denoised = twin->denoised;
  if (!denoised || !image || denoised->width != image->width || denoised->height != image->height) return image;
  if (amount >= 1.0f) return denoised;
  const auto key = static_cast<std::uint32_t>(
      std::clamp<long long>(std::llround(static_cast<double>(amount) * 1000.0), 1, 999));
  std::lock_guard lock(twin->mutex);
  if (twin->blended && twin->blend_key == key) return twin->blended;
  raster::Image<raster::Rgb> blend = *image;
  const float weight = static_cast<float>(key) / 1000.0f;
  for (std::size_t i = 0; i < blend.pixels.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c)
      blend.pixels[i][c] += (denoised->pixels[i][c] - blend.pixels[i][c]) * weight;
  twin->blend_key = key;
  twin->blended = share_image(std::move(blend));
  return twin->blended;
}

pipeline::SourceInfo DecodedSource::info_or(pipeline::SourceInfo fallback) const {
  if (!info) {
    if (camera_tone) fallback.camera_tone = camera_tone;
    return fallback;
  }
  pipeline::SourceInfo own = *info;
  if (!own.full_long_side) own.full_long_side = fallback.full_long_side;
  return own;
}

std::uint64_t DecodedSource::bytes() const {
  std::uint64_t total = sizeof(DecodedSource);
  if (info) {
    if (info->mattes) total += info->mattes->bytes();
    if (info->local_tone) total += 4 * info->local_tone->map.gains.size();
  }
  if (image) total += 12 * image->pixel_count();
  if (twin && twin->denoised) total += 24 * twin->denoised->pixel_count();
  return total;
}

// ---- loading ----

namespace {

std::expected<DecodedSource, std::string> load_file_itself(const FileRef& ref) {
  bool pair = false;
  if (ref.denoise) {
    const auto& ready = ref.denoise->first.ready;
    if (ready && *ready) {
      auto answer = (*ready)();
      if (!answer) return std::unexpected(answer.error());
      pair = *answer;
    } else {
      pair = true;
    }
  }
  if (!pair) {
    if (!ref.loader || !*ref.loader) return std::unexpected(no_decoder_for(ref.path));
    auto loaded = (*ref.loader)(ref.path, ref.max_edge);
    if (!loaded) return std::unexpected(loaded.error());
    DecodedSource source;
    source.info = std::move(loaded->second);
    source.image = share_image(std::move(loaded->first));
    return source;
  }
  const auto& [spec, pair_loader] = *ref.denoise;
  if (!pair_loader || !*pair_loader) return std::unexpected(no_decoder_for(ref.path));
  auto loaded = (*pair_loader)(ref.path, ref.max_edge, files::TwinSpec{spec.path, spec.key});
  if (!loaded) return std::unexpected(loaded.error());
  if (spec.ready && *spec.ready && !loaded->twin) return std::unexpected(std::string(DENOISE_UNREADABLE));
  DecodedSource source;
  source.info = std::move(loaded->info);
  source.image = share_image(std::move(loaded->image));
  if (loaded->twin) source.twin = std::make_shared<Twin>(share_image(std::move(*loaded->twin)));
  return source;
}

// The file, else its smart preview when the file fails, the reference has
// no readiness check of a denoised picture and the preview looks complete.
std::expected<DecodedSource, std::string> load_file(const FileRef& ref) {
  auto loaded = load_file_itself(ref);
  if (loaded || !ref.smart) return loaded;
  if (ref.denoise && ref.denoise->first.ready && *ref.denoise->first.ready) return loaded;
  if (!smart::is_valid(*ref.smart)) return loaded;
  auto fallback = smart::load(*ref.smart);
  if (fallback) return fallback;
  return std::unexpected(loaded.error() + "; smart preview: " + fallback.error());
}

DecodedSource scaled(const DecodedSource& source, std::size_t max_edge) {
  const auto& image = *source.image;
  if (std::max(image.width, image.height) <= max_edge) return source;
  const double scale = std::min({static_cast<double>(max_edge) / static_cast<double>(image.width),
                                 static_cast<double>(max_edge) / static_cast<double>(image.height), 1.0});
  DecodedSource out;
  out.info = source.info;
  out.camera_tone = source.camera_tone;
  out.image = share_image(raster::resize(image, fitted_side(image.width, scale), fitted_side(image.height, scale),
                                         raster::ResampleFilter::Box));
  return out;
}

}  // namespace

std::expected<DecodedSource, std::string> load_source(const SourceRef& ref) {
  return std::visit(
      [](const auto& r) -> std::expected<DecodedSource, std::string> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, CachedRef>) {
          return r.source;
        } else if constexpr (std::is_same_v<R, ScaledRef>) {
          return scaled(r.source, r.max_edge);
        } else if constexpr (std::is_same_v<R, DemoRef>) {
          auto pixels = demo::scene_pixels(r.scene, r.max_edge);
          if (!pixels) return std::unexpected(pixels.error());
          DecodedSource source;
          source.image = std::move(*pixels);
          return source;
        } else if constexpr (std::is_same_v<R, SmartRef>) {
          return smart::load(r.path);
        } else {
          return load_file(r);
        }
      },
      ref);
}

pipeline::SourceInfo source_info(const model::Photo& photo) {
  pipeline::SourceInfo info;
  if (std::holds_alternative<model::DemoSource>(photo.source)) {
    info.is_raw = true;
    info.as_shot = {6500.0, 0.0};
    return info;
  }
  const std::uint64_t long_side = std::max(photo.width, photo.height);
  if (long_side > 0) info.full_long_side = long_side;
  if (photo.kind == model::MediaKind::Raw && !photo.preview_only) {
    const bool relative = photo.relative_wb();
    info.is_raw = true;
    info.lens = photo.embedded_lens;
    info.relative_wb = relative;
    info.fitted_look = !relative && photo.fitted_look();
    if (relative) {
      info.as_shot = {6500.0, 0.0};
    } else if (photo.as_shot_wb) {
      info.as_shot = {photo.as_shot_wb->first, photo.as_shot_wb->second};
    } else {
      info.as_shot = {5500.0, 0.0};
    }
  }
  return info;
}

std::size_t thumb_bucket(std::size_t n) {
  if (n <= 128) return 128;
  if (n <= 256) return 256;
  if (n <= 384) return 384;
  return 512;
}

// ---- settings hashes ----

std::uint64_t SettingsHashes::get(PhotoId photo, const SharedSettings& settings) {
  auto found = map_.find(photo);
  // Owner order compares the shared allocations; the weak reference keeps
  // the old allocation from being reused while the entry exists.
  if (found != map_.end() && !found->second.settings.expired() && !found->second.settings.owner_before(settings) &&
      !settings.owner_before(found->second.settings))
    return found->second.hash;
  const std::uint64_t hash = settings->hash64();
  if (found == map_.end()) {
    if (map_.size() >= CAPACITY && queue_head_ < queue_.size()) {
      map_.erase(queue_[queue_head_++]);
      if (queue_head_ > CAPACITY) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_head_));
        queue_head_ = 0;
      }
    }
    queue_.push_back(photo);
    map_.emplace(photo, Entry{settings, hash});
  } else {
    found->second = Entry{settings, hash};
  }
  return hash;
}

void SettingsHashes::clear() {
  queue_.clear();
  queue_head_ = 0;
  map_.clear();
}

// ---- the media cache ----

const DenoiseSpec* DenoiseIndex::spec(PhotoId photo) const {
  auto found = specs_.find(photo);
  return found == specs_.end() ? nullptr : &found->second;
}

std::vector<PhotoId> DenoiseIndex::ids() const {
  std::vector<PhotoId> ids;
  for (const auto& [id, spec] : specs_) ids.push_back(id);
  return ids;
}

MediaCache::MediaCache() : MediaCache(memory::budget() / 2) {}

MediaCache::MediaCache(std::uint64_t budget)
    : thumbs_(std::min(budget, MAX_THUMB_BYTES)),
      // The process budget is twice the cache budget: an eighth of it.
      preview_cache_(preview::PreviewCache::memory(std::min(budget / 4, MAX_PREVIEW_CACHE_BYTES))),
      budget_(budget) {}

std::optional<DecodedSource> MediaCache::get_source(PhotoId photo, std::uint8_t level) {
  if (level == LEVEL_THUMB) {
    if (auto* source = thumbs_.get(photo)) return *source;
    return std::nullopt;
  }
  auto& list = level == LEVEL_PREVIEW ? previews_ : fulls_;
  for (auto& held : list)
    if (held.photo == photo) {
      held.tick = preview::next_tick();
      return held.source;
    }
  return std::nullopt;
}

bool MediaCache::has_source(PhotoId photo, std::uint8_t level) const {
  if (level == LEVEL_THUMB) return thumbs_.peek(photo) != nullptr;
  const auto& list = level == LEVEL_PREVIEW ? previews_ : fulls_;
  return std::ranges::any_of(list, [&](const Held& h) { return h.photo == photo; });
}

void MediaCache::insert_into(std::vector<Held>& list, std::size_t capacity, PhotoId photo, DecodedSource source) {
  const std::uint64_t tick = preview::next_tick();
  std::erase_if(list, [&](const Held& h) { return h.photo == photo; });
  list.push_back({std::move(source), photo, tick});
  while (list.size() > capacity) {
    auto oldest = std::ranges::min_element(list, {}, &Held::tick);
    list.erase(oldest);
  }
}

void MediaCache::insert_source(PhotoId photo, std::uint8_t level, DecodedSource source) {
  if (level == LEVEL_THUMB) {
    const auto bytes = source.bytes();
    thumbs_.insert(photo, std::move(source), bytes);
  } else if (level == LEVEL_PREVIEW) {
    insert_into(previews_, preview_capacity(), photo, std::move(source));
  } else {
    insert_into(fulls_, full_capacity_, photo, std::move(source));
  }
  enforce_budget();
}

void MediaCache::forget(PhotoId photo) {
  thumbs_.remove(photo);
  std::erase_if(previews_, [&](const Held& h) { return h.photo == photo; });
  std::erase_if(fulls_, [&](const Held& h) { return h.photo == photo; });
}

void MediaCache::clear_sources() {
  hashes_.clear();
  thumbs_ = preview::Lru<PhotoId, DecodedSource>(std::min(budget_, MAX_THUMB_BYTES));
  previews_.clear();
  fulls_.clear();
}

void MediaCache::set_on_screen(std::optional<PhotoId> photo) {
  if (photo == on_screen_) return;
  on_screen_ = photo;
  enforce_budget();
}

void MediaCache::set_full_capacity(std::size_t n) {
  full_capacity_ = std::max<std::size_t>(n, 1);
  while (fulls_.size() > full_capacity_) fulls_.erase(std::ranges::min_element(fulls_, {}, &Held::tick));
}

std::uint64_t MediaCache::bytes_of(const std::vector<Held>& list) {
  std::uint64_t total = 0;
  for (const auto& held : list) total += held.source.bytes();
  return total;
}

MediaUsage MediaCache::usage() const {
  return {thumbs_.len(), thumbs_.used(), previews_.size(), bytes_of(previews_), fulls_.size(), bytes_of(fulls_)};
}

void MediaCache::enforce_budget() {
  std::uint64_t protected_bytes = 0;
  if (on_screen_)
    for (const auto& held : fulls_)
      if (held.photo == *on_screen_) protected_bytes += held.source.bytes();
  const auto u = usage();
  const std::uint64_t held = u.thumb_bytes + u.preview_bytes + u.full_bytes + preview_cache_->mem_usage().second;
  std::uint64_t over = held > protected_bytes ? held - protected_bytes : 0;
  while (over > budget_) {
    struct Candidate {
      std::uint64_t tick;
      int kind;
    };
    std::optional<Candidate> best;
    auto consider = [&](std::optional<std::uint64_t> tick, int kind) {
      if (tick && (!best || *tick < best->tick)) best = Candidate{*tick, kind};
    };
    consider(thumbs_.oldest_tick(), 0);
    if (previews_.size() > 1) {
      auto newest = std::ranges::max_element(previews_, {}, &Held::tick);
      std::optional<std::uint64_t> oldest;
      for (auto it = previews_.begin(); it != previews_.end(); ++it)
        if (it != newest && (!oldest || it->tick < *oldest)) oldest = it->tick;
      consider(oldest, 1);
    }
    {
      std::optional<std::uint64_t> oldest;
      for (const auto& h : fulls_)
        if ((!on_screen_ || h.photo != *on_screen_) && (!oldest || h.tick < *oldest)) oldest = h.tick;
      consider(oldest, 2);
    }
    consider(preview_cache_->oldest_tick(), 3);
    if (!best) return;

    std::uint64_t freed = 0;
    auto evict_from = [&](std::vector<Held>& list) {
      auto it = std::ranges::find(list, best->tick, &Held::tick);
      if (it == list.end()) return;
      freed = it->source.bytes();
      list.erase(it);
    };
    switch (best->kind) {
      case 0: freed = thumbs_.pop_oldest().value_or(0); break;
      case 1: evict_from(previews_); break;
      case 2: evict_from(fulls_); break;
      default: freed = preview_cache_->evict_oldest().value_or(0); break;
    }
    if (freed == 0) return;
    over = freed >= over ? 0 : over - freed;
  }
}

SourceRef MediaCache::origin_ref(const model::Source& source, std::size_t max_edge) {
  if (const auto* path = source.path()) return FileRef{*path, std::nullopt, max_edge, loader_, std::nullopt};
  const auto number = std::get<model::DemoSource>(source).scene;
  if (scenes_.empty()) scenes_ = scenes::demo_library();
  for (const auto& scene : scenes_)
    if (scene.number == number) return DemoRef{scene, max_edge};
  return FileRef{base::format("demo:{}", number), std::nullopt, max_edge, nullptr, std::nullopt};
}

SourceRef MediaCache::source_ref_with(const model::Photo& photo, std::uint8_t level, bool use_cached) {
  if (use_cached) {
    if (auto cached = get_source(photo.id, level)) return CachedRef{std::move(*cached)};
    if (level == LEVEL_THUMB && !denoise_.spec(photo.id))
      if (auto preview = get_source(photo.id, LEVEL_PREVIEW)) return ScaledRef{std::move(*preview), THUMB_EDGE};
  }
  std::size_t max_edge = THUMB_EDGE;
  if (level == LEVEL_PREVIEW) max_edge = PREVIEW_EDGE;
  if (level >= LEVEL_FULL)
    max_edge = photo.source.path() ? NO_LIMIT : std::max<std::size_t>(std::max(photo.width, photo.height), 1);
  SourceRef ref = origin_ref(photo.source, max_edge);
  if (const std::string* path = photo.source.path(); path && smart_folder_) {
    const std::filesystem::path sharded = smart::sharded_file_path(*smart_folder_, photo);
    const std::string preview = availability_.exists(sharded.string()) == true
                                    ? sharded.string()
                                    : (*smart_folder_ / smart::file_name(photo)).string();
    if (availability_.exists(*path) == false && availability_.exists(preview) == true) return SmartRef{preview};
    if (auto* file = std::get_if<FileRef>(&ref)) file->smart = preview;
  }
  if (auto* file = std::get_if<FileRef>(&ref); file && pair_loader_ && photo.source.path())
    if (const auto* spec = denoise_.spec(photo.id)) file->denoise.emplace(*spec, pair_loader_);
  return ref;
}

pipeline::SourceInfo MediaCache::source_facts(PhotoId photo, pipeline::SourceInfo fallback) const {
  std::vector<const DecodedSource*> found;
  if (const auto* thumb = thumbs_.peek(photo)) found.push_back(thumb);
  for (const auto* list : {&previews_, &fulls_})
    for (const auto& held : *list)
      if (held.photo == photo) found.push_back(&held.source);
  if (found.empty()) return fallback;
  auto with_info = std::ranges::find_if(found, [](const DecodedSource* s) { return s->info.has_value(); });
  const DecodedSource* best = with_info != found.end() ? *with_info : found.front();
  return best->info_or(std::move(fallback));
}

std::uint64_t MediaCache::denoise_salt(PhotoId photo, const DevelopSettings& settings) const {
  const auto* spec = denoise_.spec(photo);
  if (!spec || !(settings.denoise_amount() > 0.0f)) return 0;
  return preview::Hasher128().str(spec->key).finish().lo | 1u;
}

void MediaCache::attach_disk_cache(const std::filesystem::path& folder, std::uint64_t disk_bytes) {
  preview_cache_->retire();
  preview_cache_ =
      preview::PreviewCache::with_disk(std::min(budget_ / 4, MAX_PREVIEW_CACHE_BYTES), folder, disk_bytes);
}

void MediaCache::set_disk_cache_bytes(const std::filesystem::path& folder, std::uint64_t bytes) {
  if (auto* disk = preview_cache_->disk(); disk && disk->root().lexically_normal() == folder.lexically_normal()) {
    disk->set_budget(bytes);
    return;
  }
  attach_disk_cache(folder, bytes);
}

void MediaCache::set_loader(files::Loader loader) {
  loader_ = std::make_shared<const files::Loader>(std::move(loader));
}
void MediaCache::set_pair_loader(files::PairLoader loader) {
  pair_loader_ = std::make_shared<const files::PairLoader>(std::move(loader));
}
void MediaCache::set_prober(files::Prober prober) {
  prober_ = std::make_shared<const files::Prober>(std::move(prober));
}
void MediaCache::set_preview_loader(files::PreviewLoader loader) {
  preview_loader_ = std::make_shared<const files::PreviewLoader>(std::move(loader));
}

// ---- render jobs ----

std::pair<pipeline::Rendered, std::optional<std::string>> develop_reporting(
    const SharedImage& image, const pipeline::SourceInfo& info, const DevelopSettings& settings,
    const pipeline::RenderRequest& options, const std::shared_ptr<pipeline::StageCache>& stages, bool gpu_allowed) {
  std::optional<std::string> fallback;
  // This build renders on the processor only: a render the GPU would have
  // taken says why it did not.
  const bool refined_mask = std::ranges::any_of(
      settings.masks, [](const develop::settings::Mask& m) { return m.visible && m.refine > 0.0; });
  if (gpu_allowed && !pipeline::lut::is_lut_profile(settings.profile.id) && !refined_mask && !options.proof)
    fallback = std::string(NO_GPU);
  pipeline::Rendered rendered = stages ? pipeline::render_cached(image, info, settings, options, *stages)
                                       : pipeline::render(*image, info, settings, options);
  if (auto hdr = pipeline::hdr_histogram(*image, info, settings, options)) rendered.histogram = std::move(*hdr);
  return {std::move(rendered), std::move(fallback)};
}

namespace {

pipeline::Rendered rendered_from(const preview::SharedImage& picture) {
  pipeline::Rendered r;
  r.image = *picture;
  r.histogram = raster::Histogram::of_srgb8(r.image);
  return r;
}

preview::SharedImage copy_of(const raster::Image<raster::Rgba8>& image) {
  return std::make_shared<const raster::Image<raster::Rgba8>>(image);
}

}  // namespace

RenderResult RenderJob::run_unguarded(RenderJob job) {
  RenderResult result;
  result.source_key = job.source_key;
  result.tick = job.tick;
  result.photo = job.photo;
  result.key = job.key;
  result.level = job.level;

  if (job.thumb_cache)
    if (auto hit = job.thumb_cache->get_at(job.generation, job.thumb_key)) {
      result.rendered = rendered_from(hit);
      return result;
    }
  if (shutting_down()) {
    result.rendered = std::unexpected(std::string(CLOSING));
    return result;
  }
  auto loaded = load_source(job.source);
  if (!loaded) {
    result.rendered = std::unexpected(loaded.error());
    return result;
  }
  if (shutting_down()) {
    result.rendered = std::unexpected(std::string(CLOSING));
    return result;
  }
  const auto image = loaded->image_for(job.settings->denoise_amount());
  const auto info = loaded->info_or(job.info);
  auto [rendered, fallback] =
      develop_reporting(image, info, *job.settings, job.options, job.stages, job.thumb_cache == nullptr);
  if (job.thumb_cache) job.thumb_cache->put_at(job.generation, job.thumb_key, copy_of(rendered.image));
  if (job.view_cache && job.cacheable)
    preview::PreviewCache::put_deferred_at(job.view_cache, job.generation, job.view_key, copy_of(rendered.image));
  result.rendered = std::move(rendered);
  result.gpu_fallback = std::move(fallback);
  if (!std::holds_alternative<CachedRef>(job.source)) result.decoded = std::move(*loaded);
  return result;
}

RenderResult RenderJob::run(RenderJob job) {
  RenderResult failed;
  failed.source_key = job.source_key;
  failed.tick = job.tick;
  failed.photo = job.photo;
  failed.key = job.key;
  failed.level = job.level;
  auto ran = guard::catch_panic("the render", [&] { return run_unguarded(std::move(job)); });
  if (ran) return std::move(*ran);
  failed.rendered = std::unexpected(std::move(ran.error()));
  return failed;
}

std::uint64_t proof_mix(const std::optional<pipeline::Proof>& proof) {
  if (!proof) return 0;
  const std::uint64_t s0 = proof->dest_warning ? 1 : 0;
  const std::uint64_t s1 = proof->display_warning ? 1 : 0;
  const std::uint64_t s2 = static_cast<std::uint8_t>(proof->space);
  return (std::rotl(proof->profile, 16) ^ (s2 * 512 + s1 * 256 + s0 + 1)) * 0xc2b2ae3d27d4eb4full;
}

std::uint64_t overlay_mix(const pipeline::Overlay& overlay) { return overlay.key() * 0x9e3779b97f4a7c15ull; }

namespace {

void drop_view_cache(RenderJob& job) {
  job.view_cache.reset();
  job.view_key = {};
}

bool proof_equal(const std::optional<pipeline::Proof>& a, const std::optional<pipeline::Proof>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || proof_mix(a) == proof_mix(b);
}

}  // namespace

RenderJob RenderJob::with_proof(std::optional<pipeline::Proof> proof) && {
  if (!proof && !options.proof) return std::move(*this);
  if (!proof_equal(proof, options.proof)) key ^= proof_mix(options.proof) ^ proof_mix(proof);
  if (proof) drop_view_cache(*this);
  options.proof = std::move(proof);
  return std::move(*this);
}

RenderJob RenderJob::with_stages(std::shared_ptr<pipeline::StageCache> cache) && {
  stages = std::move(cache);
  return std::move(*this);
}

RenderJob RenderJob::with_overlay(pipeline::Overlay overlay) && {
  const bool none = std::holds_alternative<pipeline::Overlay::None>(overlay.value);
  if (overlay.key() == options.overlay.key()) {
    if (!none) drop_view_cache(*this);
    return std::move(*this);
  }
  key ^= overlay_mix(options.overlay) ^ overlay_mix(overlay);
  if (!none) drop_view_cache(*this);
  options.overlay = std::move(overlay);
  return std::move(*this);
}

RenderJob RenderJob::with_hidden_grading(Wheels wheels) && {
  if (!wheels.shadows && !wheels.midtones && !wheels.highlights) return std::move(*this);
  DevelopSettings changed = *settings;
  for (auto [on, wheel] : {std::pair{wheels.shadows, &changed.grading.shadows},
                           std::pair{wheels.midtones, &changed.grading.midtones},
                           std::pair{wheels.highlights, &changed.grading.highlights}})
    if (on) *wheel = {};
  const std::uint64_t w = (wheels.shadows ? 1u : 0u) + (wheels.midtones ? 2u : 0u) + (wheels.highlights ? 4u : 0u);
  key ^= changed.hash64() ^ (w * 0xd6e8feb86659fd93ull) ^ settings->hash64();
  settings = develop::settings::share(std::move(changed));
  thumb_cache.reset();
  thumb_key = {};
  drop_view_cache(*this);
  return std::move(*this);
}

RenderResult QuickJob::run_unguarded(QuickJob job) {
  RenderResult result;
  result.tick = job.tick;
  result.photo = job.photo;
  result.key = job.key;
  for (const auto& [cache, key] : job.caches) {
    if (!cache) continue;
    if (auto hit = cache->get(key)) {
      result.rendered = rendered_from(hit);
      result.quick = 0;
      return result;
    }
  }
  if (job.embedded && job.embedded->second && *job.embedded->second)
    if (auto picture = (*job.embedded->second)(job.embedded->first, job.max_edge)) {
      pipeline::Rendered r;
      r.histogram = raster::Histogram::of_srgb8(*picture);
      r.image = std::move(*picture);
      result.rendered = std::move(r);
      result.quick = 1;
      return result;
    }
  if (job.full) {
    RenderResult full = RenderJob::run(std::move(*job.full));
    full.key = job.key;
    full.tick = job.tick;
    full.quick = 2;
    return full;
  }
  result.rendered = std::unexpected(std::string(NO_QUICK_PREVIEW));
  return result;
}

RenderResult QuickJob::run(QuickJob job) {
  RenderResult failed;
  failed.tick = job.tick;
  failed.photo = job.photo;
  failed.key = job.key;
  auto ran = guard::catch_panic("the render", [&] { return run_unguarded(std::move(job)); });
  if (ran) return std::move(*ran);
  failed.rendered = std::unexpected(std::move(ran.error()));
  return failed;
}

}  // namespace osprane::engine::media
