#include "engine/demo.h"

#include <tbb/task.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "base/thread_name.h"
#include "develop/settings.h"
#include "engine/guard.h"
#include "engine/memory.h"

namespace osprane::engine::demo {

namespace model = catalog::model;

namespace {

constexpr std::array<std::uint8_t, 8> RATINGS{0, 3, 4, 5, 2, 0, 4, 3};
constexpr std::string_view FOCUS_TITLE = "Cosmos bloom";

bool has_tag(const scenes::Scene& scene, std::string_view tag) {
  return std::ranges::find(scene.keywords, tag) != scene.keywords.end();
}

model::Meta meta_for(const scenes::Scene& scene) {
  model::Meta meta;
  meta.camera = std::string(scene.camera);
  meta.lens = std::string(scene.lens);
  meta.shutter = std::string(scene.shutter);
  meta.location = std::string(scene.place);
  meta.title = scene.title;
  meta.creator = std::string(CREATOR);
  for (std::string_view tag : scene.keywords) meta.keywords.emplace_back(tag);
  meta.focal_mm = scene.focal_length;
  meta.aperture = scene.f_number;
  meta.iso = scene.iso;
  if (scene.title == FOCUS_TITLE) {
    meta::FocusPoint focus;
    focus.mode = "AF-S";
    focus.area = "Flexible Spot";
    focus.rect = {0.42, 0.433, 0.5, 0.487};
    meta.focus = std::move(focus);
  }
  return meta;
}

// The three demo photos that show an edit.
develop::settings::DevelopSettings develop_for(std::uint32_t scene_number) {
  auto settings = develop::settings::DevelopSettings::defaults();
  switch (scene_number) {
    case 3:
      settings.light.highlights = -60.0;
      settings.light.shadows = 35.0;
      settings.color.vibrance = 25.0;
      settings.vignette.amount = -20.0;
      break;
    case 4:
      settings.light.exposure = 0.35;
      settings.effects.clarity = 20.0;
      settings.effects.dehaze = 15.0;
      break;
    case 9:
      settings.treatment = develop::settings::Treatment::Bw;
      settings.light.contrast = 35.0;
      break;
    default:
      break;
  }
  return settings;
}

model::Album album(model::AlbumId id, std::string_view name, std::optional<model::AlbumId> parent, bool folder,
                   std::vector<model::PhotoId> photos) {
  model::Album a;
  a.id = id;
  a.name = std::string(name);
  a.parent = parent;
  a.folder = folder;
  if (!photos.empty()) a.cover = photos.front();
  a.photos = std::move(photos);
  a.order = 0;
  return a;
}

}  // namespace

std::string file_name_for(std::uint32_t scene_number) {
  char text[32];
  std::snprintf(text, sizeof text, "QV%05llu.JPG",
                static_cast<unsigned long long>(scene_number) * 7ull + 1200ull);
  return text;
}

std::uint8_t rating_for(std::uint32_t scene_number) { return RATINGS[scene_number % RATINGS.size()]; }

model::Flag flag_for(std::uint32_t scene_number) {
  switch (scene_number % 6) {
    case 1: return model::Flag::Pick;
    case 4: return model::Flag::Reject;
    default: return model::Flag::None;
  }
}

model::Photo photo_for(const scenes::Scene& scene, model::PhotoId id) {
  auto photo = model::Photo::make(id, model::Source::demo(scene.number), file_name_for(scene.number), "JPEG",
                                  scene.width, scene.height, IMPORTED);
  photo.captured = scene.captured;
  photo.file_size = static_cast<std::uint64_t>(scene.width) * scene.height / 3;
  photo.meta = meta_for(scene);
  photo.rating = rating_for(scene.number);
  photo.flag = flag_for(scene.number);
  photo.develop = develop::settings::share(develop_for(scene.number));
  return photo;
}

std::vector<catalog::Op> library_records(catalog::Catalog& catalog, const std::vector<scenes::Scene>& scenes) {
  std::vector<catalog::Op> records;
  std::vector<model::PhotoId> ids;
  for (const auto& scene : scenes) {
    const auto id = catalog.alloc_photo_id();
    ids.push_back(id);
    records.emplace_back(catalog::ops::AddPhoto{model::PhotoPtr::make(photo_for(scene, id))});
  }
  const auto travel = catalog.alloc_album_id();
  records.emplace_back(catalog::ops::AddAlbum{album(travel, "Travel 2026", std::nullopt, true, {})});

  auto tagged = [&](std::initializer_list<std::string_view> tags) {
    std::vector<model::PhotoId> photos;
    for (std::string_view tag : tags)
      for (std::size_t i = 0; i < scenes.size(); ++i)
        if (has_tag(scenes[i], tag)) photos.push_back(ids[i]);
    return photos;
  };
  std::vector<model::PhotoId> portfolio;
  for (std::size_t i = 0; i < ids.size(); i += 3) portfolio.push_back(ids[i]);

  struct Planned {
    std::string_view name;
    bool in_travel;
    std::vector<model::PhotoId> photos;
  };
  const std::array<Planned, 6> planned{{
      {"Mountains", true, tagged({"mountains"})},
      {"Coastlines", true, tagged({"ocean", "beach"})},
      {"Deserts", true, tagged({"desert"})},
      {"Night Sky", false, tagged({"night"})},
      {"Garden", false, tagged({"flower"})},
      {"Portfolio", false, portfolio},
  }};
  for (const auto& p : planned) {
    const auto id = catalog.alloc_album_id();
    records.emplace_back(catalog::ops::AddAlbum{
        album(id, p.name, p.in_travel ? std::optional(travel) : std::nullopt, false, p.photos)});
  }
  return records;
}

Loaded load(catalog::Catalog& catalog) {
  Loaded loaded;
  for (auto& record : library_records(catalog, scenes::demo_library())) {
    std::optional<model::PhotoId> photo;
    std::optional<model::AlbumId> album_id;
    if (const auto* add = std::get_if<catalog::ops::AddPhoto>(&record)) photo = add->photo->id;
    if (const auto* add = std::get_if<catalog::ops::AddAlbum>(&record)) album_id = (*add->album).id;
    auto inverse = catalog.apply(std::move(record));
    if (!inverse) {
      base::log_warn("osprane_engine::demo", "a demo record was refused: " + inverse.error().display());
      continue;
    }
    loaded.inverses.push_back(std::move(*inverse));
    if (photo) loaded.photos.push_back(*photo);
    if (album_id) loaded.albums.push_back(*album_id);
  }
  return loaded;
}

// ---- painted pictures ----

SceneImage SceneSlot::ready() const {
  std::lock_guard lock(mutex_);
  const auto* image = std::get_if<SceneImage>(&state_);
  return image ? *image : nullptr;
}

bool SceneSlot::is_ready() const {
  std::lock_guard lock(mutex_);
  return std::holds_alternative<SceneImage>(state_);
}

SceneKey scene_key(const scenes::Scene& scene, std::size_t bound) {
  return {bound, scene.seed, scene.width, scene.height, scene.kind};
}

std::uint64_t picture_bytes(const raster::Image<raster::Rgb>& image) {
  const std::uint64_t pixels = image.pixel_count();
  return pixels > std::numeric_limits<std::uint64_t>::max() / 12 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : pixels * 12;
}

std::expected<SceneImage, std::string> SceneCache::pixels(const SceneKey& key, const Painter& paint,
                                                          std::uint64_t limit) {
  std::shared_ptr<SceneSlot> slot;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = ++tick_;
    auto found = std::ranges::find_if(entries_, [&](const Entry& e) { return e.key == key; });
    if (found != entries_.end()) {
      found->last_use = now;
      slot = found->slot;
    } else {
      slot = std::make_shared<SceneSlot>();
      entries_.push_back({now, slot, key});
    }
  }

  std::expected<SceneImage, std::string> result = std::unexpected(std::string(GENERATION_FAILED));
  {
    std::unique_lock lock(slot->mutex_);
    if (const auto* image = std::get_if<SceneImage>(&slot->state_)) {
      result = *image;
    } else if (std::holds_alternative<SceneSlot::Painting>(slot->state_)) {
      const std::uint64_t generation = slot->generation_;
      slot->changed_.wait(lock, [&] {
        return slot->generation_ != generation || !std::holds_alternative<SceneSlot::Painting>(slot->state_);
      });
      if (slot->generation_ == generation)
        if (const auto* image = std::get_if<SceneImage>(&slot->state_)) result = *image;
    } else {
      const std::uint64_t generation = ++slot->generation_;
      slot->state_ = SceneSlot::Painting{};
      lock.unlock();
      std::expected<raster::Image<raster::Rgb>, std::string> painted =
          std::unexpected(std::string(GENERATION_FAILED));
      try {
        painted = paint();
      } catch (...) {
        guard::report_panic("demo scene painting", std::current_exception());
      }
      lock.lock();
      if (painted) {
        auto image = std::make_shared<const raster::Image<raster::Rgb>>(std::move(*painted));
        slot->state_ = image;
        if (slot->generation_ == generation) result = std::move(image);
      } else {
        slot->state_ = SceneSlot::Failed{};
      }
      slot->changed_.notify_all();
    }
  }

  std::lock_guard lock(mutex_);
  trim(limit);
  return result;
}

void SceneCache::trim(std::uint64_t limit) {
  for (;;) {
    std::uint64_t held = 0;
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto image = entries_[i].slot->ready();
      if (!image) continue;
      const std::uint64_t bytes = picture_bytes(*image);
      held = bytes > std::numeric_limits<std::uint64_t>::max() - held ? std::numeric_limits<std::uint64_t>::max()
                                                                      : held + bytes;
      if (!oldest || entries_[i].last_use < entries_[*oldest].last_use) oldest = i;
    }
    if (held <= limit || !oldest) return;
    entries_[*oldest] = std::move(entries_.back());
    entries_.pop_back();
  }
}

std::pair<std::size_t, std::uint64_t> SceneCache::usage() const {
  std::lock_guard lock(mutex_);
  std::uint64_t bytes = 0;
  for (const auto& entry : entries_)
    if (const auto image = entry.slot->ready()) bytes += picture_bytes(*image);
  return {entries_.size(), bytes};
}

SceneCache& scene_cache() {
  static SceneCache cache;
  return cache;
}

// ---- the painting pool ----

namespace {

// Names the pool's workers as they join it.
class WorkerNamer : public tbb::task_scheduler_observer {
 public:
  explicit WorkerNamer(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
  ~WorkerNamer() override { observe(false); }
  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    const int index = tbb::this_task_arena::current_thread_index();
    base::set_thread_name(std::string("qv-demo-scene-") + std::to_string(index));
  }
};

// Whether the calling thread runs a task of some pool right now.
bool inside_pool() { return tbb::task::current_context() != nullptr; }

}  // namespace

struct RenderPool {
  tbb::task_arena arena;
  std::optional<WorkerNamer> namer;
  RenderPool() : arena(tbb::task_arena::automatic) {
    arena.initialize();
    namer.emplace(arena);
  }
};

RenderPool* render_pool() {
  static RenderPool* pool = []() -> RenderPool* {
    try {
      return new RenderPool();  // lives for the rest of the process
    } catch (...) {
      base::log_warn("osprane_engine::demo", "no demo painting pool: painting runs on the calling thread");
      return nullptr;
    }
  }();
  return pool;
}

bool run_in_render_pool(base::FunctionRef<void()> work) {
  RenderPool* pool = render_pool();
  if (!pool) return false;
  pool->arena.execute([&] { work(); });
  return true;
}

std::expected<raster::Image<raster::Rgb>, std::string> generate(const scenes::Scene& scene, std::size_t bound) {
  auto painted = guard::catch_panic("demo scene painting", [&]() -> raster::Image<raster::Rgb> {
    if (inside_pool()) return scene.render_fit_serial(bound);
    raster::Image<raster::Rgb> image;
    if (run_in_render_pool([&] { image = scene.render_fit(bound); })) return image;
    return scene.render_fit_serial(bound);
  });
  if (!painted) return std::unexpected(std::string(GENERATION_FAILED));
  return std::move(*painted);
}

std::expected<SceneImage, std::string> scene_pixels(const scenes::Scene& scene, std::size_t bound) {
  return scene_cache().pixels(
      scene_key(scene, bound), [&] { return generate(scene, bound); }, memory::budget() / 2);
}

}  // namespace osprane::engine::demo
