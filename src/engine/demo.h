// The demo library: 24 photos whose pixels are painted by code, with
// ratings, flags, metadata, a few edits and a small tree of albums, so that
// a new library shows every feature at once. Their pictures are painted on
// a pool of their own, shared between concurrent requests, and kept within
// half the memory budget.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/function_ref.h"
#include "catalog/catalog.h"
#include "catalog/op.h"
#include "raster/image.h"
#include "scenes/scene.h"

namespace osprane::engine::demo {

using SceneImage = std::shared_ptr<const raster::Image<raster::Rgb>>;

inline constexpr std::string_view GENERATION_FAILED = "the demo scene could not be generated";
inline constexpr std::string_view IMPORTED = "2026-09-28T09:30:00";
inline constexpr std::string_view CREATOR = "Pellora Demo";

// "QV01207.JPG" for scene 1: n × 7 + 1200 in five digits.
std::string file_name_for(std::uint32_t scene_number);
std::uint8_t rating_for(std::uint32_t scene_number);
catalog::model::Flag flag_for(std::uint32_t scene_number);

// The photo record of one scene under the id.
catalog::model::Photo photo_for(const scenes::Scene& scene, catalog::model::PhotoId id);

// The change records that fill a library: one add-photo per scene in table
// order, then the album folder "Travel 2026", then the six albums. Ids are
// taken from the catalog in that order.
std::vector<catalog::Op> library_records(catalog::Catalog& catalog, const std::vector<scenes::Scene>& scenes);

struct Loaded {
  std::vector<catalog::model::PhotoId> photos;  // in scene order, the applied ones
  std::vector<catalog::model::AlbumId> albums;  // in table order, the applied ones
  std::vector<catalog::Op> inverses;            // of the applied records, in order
};
// Applies library_records of the demo scene table; a record the catalog
// refuses is skipped and the others still apply.
Loaded load(catalog::Catalog& catalog);

// One painted picture and its progress, shared by the cache and the
// requests waiting for it.
class SceneSlot {
 public:
  struct Empty {};
  struct Painting {};
  struct Failed {};
  using State = std::variant<Empty, Painting, SceneImage, Failed>;

  // The picture when the slot is ready.
  SceneImage ready() const;
  bool is_ready() const;

 private:
  friend class SceneCache;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = Empty{};
  std::uint64_t generation_ = 0;
};

struct SceneKey {
  std::size_t bound = 0;
  std::uint32_t seed = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  scenes::SceneKind kind = scenes::SceneKind::AlpineDawn;
  friend bool operator==(const SceneKey&, const SceneKey&) = default;
};
SceneKey scene_key(const scenes::Scene& scene, std::size_t bound);

// Painted pictures by key. The first request for a picture paints it while
// later ones wait for it; ready pictures beyond the byte limit leave least
// recently used first.
class SceneCache {
 public:
  using Painter = std::function<std::expected<raster::Image<raster::Rgb>, std::string>()>;

  // The picture of the key: ready, awaited, or painted here with `paint`.
  // The cache is trimmed to `limit` bytes before returning.
  std::expected<SceneImage, std::string> pixels(const SceneKey& key, const Painter& paint, std::uint64_t limit);

  // (entries, bytes of ready pictures).
  std::pair<std::size_t, std::uint64_t> usage() const;

 private:
  struct Entry {
    std::uint64_t last_use = 0;
    std::shared_ptr<SceneSlot> slot;
    SceneKey key;
  };
  void trim(std::uint64_t limit);  // with mutex_ held

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t tick_ = 0;
};

// 12 bytes a pixel: three floats.
std::uint64_t picture_bytes(const raster::Image<raster::Rgb>& image);

// The process's cache, made on first use.
SceneCache& scene_cache();

// The pool that paints demo scenes, one thread per logical processor, its
// workers named "qv-demo-scene-N". Made on first use; null when it cannot
// be made (painting then runs on the calling thread).
struct RenderPool;
RenderPool* render_pool();
// Runs the work inside the render pool and waits for it; false (and the
// work not run) when there is no pool.
bool run_in_render_pool(base::FunctionRef<void()> work);

// Paints the scene fitted to the bound: on this thread when it already
// works for a pool, else inside the render pool. A panic while painting is
// a failure.
std::expected<raster::Image<raster::Rgb>, std::string> generate(const scenes::Scene& scene, std::size_t bound);

// The scene's picture fitted to the bound, from the process's cache; the
// error is GENERATION_FAILED.
std::expected<SceneImage, std::string> scene_pixels(const scenes::Scene& scene, std::size_t bound);

}  // namespace osprane::engine::demo
