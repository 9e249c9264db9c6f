// The render jobs built on top of build_job: grid thumbnails in their size
// buckets, the loupe view with its cache slot, quick pictures from a raw's
// embedded preview, zoomed regions, renders with substituted settings,
// preset and profile variants and face crops. Like build_job they only
// look up and hash: every key is worked out again at each call, so any
// change of file, settings or cache generation gives new keys.
#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/media.h"
#include "engine/render_jobs.h"
#include "engine/session.h"
#include "geom/orientation.h"
#include "pipeline/geometry.h"
#include "pipeline/spots.h"

namespace osprane::engine {

namespace model = catalog::model;
using develop::settings::DevelopSettings;

namespace {

// The smallest and largest variant and face-crop sizes.
constexpr std::uint64_t kVariantMin = 16;
constexpr std::uint64_t kVariantMax = 512;
// Quick embedded pictures of the loupe are at most this large.
constexpr std::uint64_t kQuickViewMax = 2560;

std::uint64_t jobs_box_key(std::uint64_t width, std::uint64_t height, bool framed) {
  return ((width << 40) ^ (height << 20)) | static_cast<std::uint64_t>(framed);
}

std::uint64_t jobs_bits(double value) { return std::bit_cast<std::uint64_t>(value); }

}  // namespace

std::optional<media::RenderJob> Session::thumb_job(PhotoId id, std::uint64_t size) {
  const std::uint64_t bucket = media::thumb_bucket(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
  return build_job(id, bucket, bucket, false, true, bucket);
}

preview::Hash128 Session::view_key(const model::Photo& photo, bool framed) const {
  return preview::Hasher128()
      .str(render_jobs::identity_string(photo))
      .str("view")
      .u64(photo.develop->hash64())
      .u64(framed ? 1 : 0)
      .u64(64)
      .u64(camera_look_key)
      .finish();
}

preview::Hash128 Session::variant_key(const model::Photo& photo, const DevelopSettings& settings,
                                      std::uint64_t size) const {
  return preview::Hasher128()
      .str(render_jobs::identity_string(photo))
      .str("variant")
      .u64(settings.hash64())
      .u64(size)
      .u64(64)
      .u64(camera_look_key)
      .finish();
}

std::optional<media::RenderJob> Session::loupe_job(PhotoId id, std::uint64_t width, std::uint64_t height,
                                                   bool framed) {
  auto job = build_job(id, width, height, false, framed, std::nullopt);
  if (!job) return std::nullopt;
  const auto photo = catalog.photo(id);
  job->view_cache = media->preview_cache();
  job->view_key = view_key(*photo, framed);
  return job;
}

bool Session::embedded_thumb_is_final(const model::Photo& photo) const {
  if (photo.source.path() == nullptr) return false;
  if (!media || !media->preview_loader() || !*media->preview_loader()) return false;
  if (photo.kind != model::MediaKind::Raw) return false;
  return *photo.develop == photo.camera_defaults();
}

std::optional<media::QuickJob> Session::quick_thumb_job(const media::RenderJob& job) {
  const auto photo = catalog.photo(job.photo);
  if (!photo || !embedded_thumb_is_final(*photo)) return std::nullopt;
  media::QuickJob quick;
  if (job.thumb_cache) quick.caches.emplace_back(job.thumb_cache, job.thumb_key);
  const std::uint64_t edge = std::max(job.options.width, job.options.height);
  quick.embedded.emplace(*photo->source.path(), media->preview_loader());
  quick.max_edge = static_cast<std::size_t>(edge);
  quick.photo = job.photo;
  quick.key = job.key;
  quick.full = std::make_shared<media::RenderJob>(job);
  return quick;
}

std::optional<media::QuickJob> Session::quick_view_job(PhotoId id, std::uint64_t size, bool framed) {
  auto job512 = build_job(id, 512, 512, false, true, 512);
  if (!job512) return std::nullopt;
  const auto photo = catalog.photo(id);
  media::QuickJob quick;
  quick.caches.emplace_back(media->preview_cache(), view_key(*photo, framed));
  quick.key = preview::Hasher128()
                  .str(render_jobs::identity_string(*photo))
                  .str("quick")
                  .u64(photo->develop->hash64())
                  .u64(framed ? 1 : 0)
                  .finish()
                  .lo;
  if (embedded_thumb_is_final(*photo)) {
    quick.embedded.emplace(*photo->source.path(), media->preview_loader());
    quick.max_edge = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kQuickViewMax));
  }
  quick.photo = id;
  // The cached thumbnail is framed: it would be wrong for an unframed view.
  if (framed) quick.full = std::make_shared<media::RenderJob>(std::move(*job512));
  return quick;
}

std::optional<media::RenderJob> Session::preview_job(PhotoId id, std::uint64_t width, std::uint64_t height,
                                                     bool framed, const DevelopSettings& settings) {
  auto job = build_job(id, width, height, false, framed, std::nullopt);
  if (!job) return std::nullopt;
  job->settings = std::make_shared<const DevelopSettings>(settings);
  job->key = settings.hash64() ^ jobs_box_key(width, height, framed) ^ (static_cast<std::uint64_t>(job->level) << 60);
  return job;
}

std::optional<media::RenderJob> Session::region_job_of(PhotoId id, std::uint64_t width, std::uint64_t height,
                                                       const geom::Rect& rect, bool framed, bool before_flag) {
  auto job = build_job(id, width, height, before_flag, framed, std::nullopt);
  if (!job) return std::nullopt;
  const auto photo = catalog.photo(id);
  const std::size_t w = std::max<std::uint32_t>(photo->width, 1);
  const std::size_t h = std::max<std::uint32_t>(photo->height, 1);
  const auto* lens = photo->embedded_lens ? &*photo->embedded_lens : nullptr;
  const auto frame = pipeline::geometry::Frame::with_lens(w, h, *job->settings, framed, lens);

  // The rectangle in output pixels, grown outward to whole pixels.
  const auto edge = [](double v, std::uint64_t n, bool up) {
    const double f = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) * static_cast<double>(n) : 0.0;
    return static_cast<std::uint64_t>(up ? std::ceil(f) : std::floor(f));
  };
  const std::uint64_t px0 = edge(rect.x0, width, false);
  const std::uint64_t py0 = edge(rect.y0, height, false);
  const std::uint64_t px1 = std::max(edge(rect.x1, width, true), px0);
  const std::uint64_t py1 = std::max(edge(rect.y1, height, true), py0);
  const pipeline::PixelWindow window =
      pipeline::PixelWindow::clamped({px0, py0, px1 - px0, py1 - py0}, width, height);

  const double wf = frame.ow;
  const double hf = std::isnan(frame.oh) ? wf : frame.oh;
  const double span = (frame.crop.rect.x1 - frame.crop.rect.x0) * wf;
  const double scale = std::max(wf, hf) * static_cast<double>(width) / span;
  if (!pipeline::spots::window_for_reads_checked(*job->settings, frame, width, height, window, scale)) {
    return std::nullopt;
  }
  job->options.window = window;
  job->key = preview::Hasher128()
                 .u64(job->key)
                 .str("window")
                 .u64(jobs_bits(rect.x0))
                 .u64(jobs_bits(rect.y0))
                 .u64(jobs_bits(rect.x1))
                 .u64(jobs_bits(rect.y1))
                 .finish()
                 .lo;
  return job;
}

std::optional<media::RenderJob> Session::region_job(PhotoId id, std::uint64_t width, std::uint64_t height,
                                                    const geom::Rect& rect, bool framed) {
  return region_job_of(id, width, height, rect, framed, false);
}

std::optional<media::RenderJob> Session::region_job_before(PhotoId id, std::uint64_t width, std::uint64_t height,
                                                           const geom::Rect& rect, bool framed) {
  return region_job_of(id, width, height, rect, framed, true);
}

std::optional<media::RenderJob> Session::variant_job(PhotoId id, const DevelopSettings& settings,
                                                     std::uint64_t size) {
  const auto photo = catalog.photo(id);
  if (!photo) return std::nullopt;
  size = std::clamp(size, kVariantMin, kVariantMax);
  const preview::Hash128 key = variant_key(*photo, settings, size);
  media::RenderJob job;
  job.source = media->source_ref_with(*photo, media::LEVEL_THUMB, true);
  job.source_key = render_jobs::identity_hash(*photo);
  job.info = media::source_info(*photo);
  job.settings = std::make_shared<const DevelopSettings>(settings);
  job.thumb_cache = media->preview_cache();
  job.thumb_key = key;
  job.options.width = size;
  job.options.height = size;
  job.options.apply_crop = true;
  job.generation = media->preview_cache()->generation();
  job.origin = photo->source;
  job.photo = id;
  job.key = key.hi ^ key.lo;
  job.level = media::LEVEL_THUMB;
  return job;
}

std::optional<media::RenderJob> Session::face_job(PhotoId id, const geom::Rect& face, std::uint64_t size) {
  const auto photo = catalog.photo(id);
  if (!photo) return std::nullopt;
  const DevelopSettings& current = *photo->develop;
  const geom::Rect r = geom::map_norm_rect(current.orientation, face);
  const double w = std::max<double>(photo->width, 1.0);
  const double h = std::max<double>(photo->height, 1.0);
  const bool turned = geom::swaps_axes(current.orientation);
  const double wd = turned ? h : w;
  const double hd = turned ? w : h;
  const double smaller = std::min(w, h);
  double side = 1.7 * std::max((r.x1 - r.x0) * wd, (r.y1 - r.y0) * hd);
  side = std::isfinite(side) ? std::clamp(side, 1.0, smaller) : smaller;
  double cx = (r.x0 + r.x1) / 2.0 * wd;
  double cy = (r.y0 + r.y1) / 2.0 * hd;
  if (!std::isfinite(cx)) cx = wd / 2.0;
  if (!std::isfinite(cy)) cy = hd / 2.0;
  cx = std::clamp(cx, side / 2.0, std::max(side / 2.0, wd - side / 2.0));
  cy = std::clamp(cy, side / 2.0, std::max(side / 2.0, hd - side / 2.0));
  const double left = cx - side / 2.0;
  const double top = cy - side / 2.0;

  DevelopSettings settings = current;
  settings.crop.geometry.rect = {left / wd, top / hd, (left + side) / wd, (top + side) / hd};
  settings.crop.geometry.angle = 0.0;
  settings.crop.aspect.reset();
  settings.crop.flip_h = false;
  settings.crop.flip_v = false;

  size = std::clamp(size, kVariantMin, kVariantMax);
  size = std::min<std::uint64_t>((size + 15) / 16 * 16, kVariantMax);
  const double needed_f = std::ceil(std::max(w, h) * static_cast<double>(size) / side);
  const std::uint64_t needed = needed_f >= 2560.0 ? 2560 : static_cast<std::uint64_t>(std::max(needed_f, 0.0));
  const std::uint8_t level = render_jobs::level_for(needed);

  const preview::Hash128 key = variant_key(*photo, settings, size);
  media::RenderJob job;
  job.source = media->source_ref_with(*photo, level, true);
  job.source_key = render_jobs::identity_hash(*photo);
  job.info = media::source_info(*photo);
  job.settings = std::make_shared<const DevelopSettings>(std::move(settings));
  job.thumb_cache = media->preview_cache();
  job.thumb_key = key;
  job.options.width = size;
  job.options.height = size;
  job.options.apply_crop = true;
  job.generation = media->preview_cache()->generation();
  job.origin = photo->source;
  job.photo = id;
  job.key = key.hi ^ key.lo;
  job.level = level;
  return job;
}

}  // namespace osprane::engine
