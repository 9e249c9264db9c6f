// The develop render on the GPU: the processor render's plan and stage
// order with every image kept in device buffers, the GPU stage cache kept in
// a pipeline stage cache's extension slot, and the process-wide upload of
// large sources. `render` never falls back itself: it returns the picture,
// or records a failure on the thread (ctx::fail) and returns nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gpu/ctx.h"
#include "gpu/render/filters.h"
#include "pipeline/plan.h"
#include "pipeline/prepare.h"
#include "pipeline/render.h"
#include "pipeline/request.h"
#include "pipeline/stage_cache.h"

namespace osprane::gpu::render {

using SharedBuf = std::shared_ptr<const Buf>;
using pipeline::SharedImage;

// The GPU twin of the prepare stage's planes, one slot per plane.
struct Planes {
  std::optional<pipeline::prepare::BaseKey> base_key;
  SharedBuf base;
  std::uint64_t key = 0;  // the linear (noise-reduced) key they were built from
  SharedBuf log_l;
  std::uint32_t clarity_bits = 0;
  SharedBuf clarity;
  std::uint32_t texture_bits = 0;
  SharedBuf texture;
  std::uint32_t dehaze_bits = 0;
  SharedBuf dehaze;
  float dehaze_airlight = 1.0f;
  std::uint32_t chroma_bits = 0;
  SharedBuf chroma;
};

// The reusable stages of one plan and source.
struct Entry {
  Planes planes;
  SharedImage source;
  SharedBuf sampled;
  std::uint64_t sample_key = 0;
  std::uint64_t linear_key = 0;
  SharedBuf linear;
};

inline constexpr std::size_t kMaxEntries = 2;
// Sources above this many pixels are uploaded once for the whole process.
inline constexpr std::uint64_t kSharedSourcePixels = 8'388'608;

// The GPU side of one pipeline stage cache.
class GpuStages {
 public:
  // 4 bytes per word of each distinct buffer held (the chromaticity planes
  // left out, as the processor's cache leaves out its own).
  std::uint64_t bytes() const;
  void clear();
  std::size_t size() const;
  // The entry of this sampling key and source, if any.
  std::optional<Entry> lookup(std::uint64_t sample_key, const SharedImage& source) const;
  // Replaces the entry of the same key and source and keeps the newest two.
  void store(Entry entry);

 private:
  friend SharedBuf source_buffer(Cx& cx, const SharedImage& source, GpuStages* stages, bool* stored_shared);
  mutable std::mutex entries_mutex_;
  std::vector<Entry> entries_;
  mutable std::mutex source_mutex_;
  SharedImage source_;
  SharedBuf source_buf_;
};

std::shared_ptr<GpuStages> stages_of(pipeline::StageCache& cache);
std::shared_ptr<GpuStages> peek_stages(const pipeline::StageCache& cache);

std::uint64_t shared_source_bytes();
void release_shared_source();
// Drops the shared upload when it is still `buffer` (a failed render's own).
void release_shared_source_if(const Buf* buffer);

struct Output {
  std::optional<pipeline::Rendered> rendered;
  // The stages to store once the render is known to be sound.
  std::optional<Entry> entry;
  // The shared source upload this render made, if it made one.
  const Buf* shared_upload = nullptr;
};

// One render; with `stages`, cached stages are looked up, and the entry to
// store is handed back in the output rather than stored.
Output render(ctx::Gpu& gpu, const SharedImage& source, const pipeline::SourceInfo& info,
              const develop::settings::DevelopSettings& settings, const pipeline::RenderRequest& request,
              GpuStages* stages);

// One bit per output pixel (ceil(w / 32) words per row, pixel x at bit
// x mod 32 of word x div 32), set when the warp maps the pixel inside the
// source; decided in double precision, per 32 × 16 block first.
std::vector<std::uint32_t> coverage_mask(const pipeline::optics::Warp& warp, const geom::Affine& map, std::size_t w,
                                         std::size_t h);

// The composed integer map of an orientation for a w × h source: source x =
// m[0]·x + m[1]·y + m[2], source y = m[3]·x + m[4]·y + m[5].
std::array<std::int32_t, 6> orient_map(geom::Orientation o, std::int64_t w, std::int64_t h);

}  // namespace osprane::gpu::render
