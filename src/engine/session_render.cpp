// Render jobs built from the catalog: which source level a job needs, the
// keys its results are cached and compared under, and the two ways decoded
// sources come back to the session (a finished job, or a source loaded now
// for a measuring command). Builders keep no state: every key is worked
// out again from the catalog and the settings at the moment of the call.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "base/log.h"
#include "base/parallel.h"
#include "engine/media.h"
#include "engine/render_jobs.h"
#include "engine/session.h"

namespace osprane::engine {

namespace model = catalog::model;
using develop::settings::DevelopSettings;
using develop::settings::SharedSettings;

namespace render_jobs {

std::string identity_string(const model::Photo& photo) {
  if (photo.content_hash) return *photo.content_hash;
  if (const auto* demo = std::get_if<model::DemoSource>(&photo.source)) return base::format("demo:{}", demo->scene);
  const std::string* path = photo.source.path();
  return base::format("file:{}:{}", path ? *path : std::string(), photo.file_size);
}

bool identity_is(const model::Photo& photo, std::string_view identity) {
  if (photo.content_hash) return identity == *photo.content_hash;
  // The number as "{}" writes it, then what must come before it.
  const auto ends_with_number = [&](std::uint64_t n) {
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
    const std::string_view text(digits, static_cast<std::size_t>(written - digits));
    if (!identity.ends_with(text)) return false;
    identity.remove_suffix(text.size());
    return true;
  };
  if (const auto* demo = std::get_if<model::DemoSource>(&photo.source)) {
    static_assert(std::is_unsigned_v<decltype(demo->scene)>);
    return ends_with_number(demo->scene) && identity == "demo:";
  }
  const std::string* path = photo.source.path();
  if (!ends_with_number(photo.file_size) || !identity.starts_with("file:") || !identity.ends_with(':')) return false;
  identity.remove_prefix(5);
  identity.remove_suffix(1);
  return identity == (path ? std::string_view(*path) : std::string_view());
}

preview::Hash128 identity_hash(const model::Photo& photo) {
  return preview::Hasher128().str(identity_string(photo)).finish();
}

std::uint64_t needed_size(const model::Photo& photo, const DevelopSettings& settings, std::uint64_t width,
                          std::uint64_t height, bool framed) {
  const double w = std::max<double>(photo.width, 1.0);
  const double h = std::max<double>(photo.height, 1.0);
  const std::uint64_t box = std::max(width, height);
  double u = std::max(w, h);
  if (framed) {
    const auto& rect = settings.crop.geometry.rect;
    // fmax passes the other operand through a NaN.
    u = std::fmax((rect.x1 - rect.x0) * w, (rect.y1 - rect.y0) * h);
  }
  if (!std::isfinite(u) || u < 1.0) return box;
  const double needed = std::max(w, h) * static_cast<double>(box) / u;
  if (!(needed > 0.0)) return 0;
  if (needed >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(needed);
}

std::uint8_t level_for(std::uint64_t needed) {
  if (needed <= 520) return media::LEVEL_THUMB;
  if (needed <= 2560) return media::LEVEL_PREVIEW;
  return media::LEVEL_FULL;
}

}  // namespace render_jobs

std::optional<media::RenderJob> Session::build_job(PhotoId id, std::uint64_t width, std::uint64_t height,
                                                   bool before_flag, bool framed,
                                                   std::optional<std::uint64_t> thumb_bucket) {
  const auto photo = catalog.photo(id);
  if (!photo) return std::nullopt;
  const SharedSettings settings =
      before_flag ? std::make_shared<const DevelopSettings>(before_settings(id)) : photo->develop;

  const std::uint64_t needed = thumb_bucket ? std::max(width, height)
                                            : render_jobs::needed_size(*photo, *settings, width, height, framed);
  const std::uint8_t level = render_jobs::level_for(needed);

  media::RenderJob job;
  job.source = media->source_ref_with(*photo, level, true);
  const std::string identity = render_jobs::identity_string(*photo);
  const preview::Hash128 identity_key = preview::Hasher128().str(identity).finish();
  const std::uint64_t settings_hash = before_flag ? settings->hash64() : media->hashes().get(id, settings);
  const std::uint64_t salt = media->denoise_salt(id, *settings);
  if (thumb_bucket) {
    preview::Hasher128 key;
    key.str(identity).u64(settings_hash).u64(*thumb_bucket).u64(64).u64(camera_look_key);
    if (salt != 0) key.u64(salt);
    job.thumb_cache = media->preview_cache();
    job.thumb_key = key.finish();
  }
  job.generation = media->preview_cache()->generation();
  job.source_key = identity_key;
  job.info = media::source_info(*photo);
  job.options.width = width;
  job.options.height = height;
  job.options.apply_crop = framed;
  job.origin = photo->source;
  job.settings = settings;
  job.photo = id;
  job.level = level;
  job.key = (((width << 40) ^ (height << 20)) | static_cast<std::uint64_t>(framed)) ^
            (id * 0x9e3779b97f4a7c15ull) ^ std::rotl(identity_key.lo, 17) ^ settings_hash ^ salt ^
            (static_cast<std::uint64_t>(level) << 60);
  return job;
}

std::optional<media::RenderJob> Session::render_job(PhotoId id, std::uint64_t width, std::uint64_t height,
                                                    bool before_flag, bool framed) {
  return build_job(id, width, height, before_flag, framed, std::nullopt);
}

std::expected<media::RenderResult, std::string> Session::render_now(PhotoId id, std::uint64_t width,
                                                                    std::uint64_t height) {
  auto job = build_job(id, width, height, false, true, std::nullopt);
  if (!job) return std::unexpected(std::string(render_jobs::NO_SUCH_PHOTO));
  media::RenderResult result = media::RenderJob::run(std::move(*job));
  accept(result);
  return result;
}

namespace {

// What source_now does apart from loading: how to obtain the source, and
// keeping what was loaded.
std::expected<media::SourceRef, std::string> source_request(const Session& session, PhotoId id,
                                                            std::uint8_t level) {
  const auto photo = session.catalog.photo(id);
  if (!photo) return std::unexpected(std::string(render_jobs::NO_SUCH_PHOTO));
  return session.media->source_ref_with(*photo, level, true);
}

media::SharedImage keep_source(Session& session, PhotoId id, std::uint8_t level, const media::SourceRef& ref,
                               media::DecodedSource loaded) {
  if (loaded.info) session.learn_as_shot_wb(id, loaded);
  media::SharedImage image = loaded.image;
  // A source already held at this level is not stored again.
  if (!std::holds_alternative<media::CachedRef>(ref)) session.media->insert_source(id, level, std::move(loaded));
  return image;
}

// Sources loaded on the pool at once by sources_now: enough to keep every
// worker busy, few enough to bound the memory held.
constexpr std::size_t kSourcesAtOnce = 32;

}  // namespace

std::expected<media::SharedImage, std::string> Session::source_now(PhotoId id, std::uint8_t level) {
  auto ref = source_request(*this, id, level);
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto loaded = media::load_source(*ref);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return keep_source(*this, id, level, *ref, std::move(*loaded));
}

std::vector<std::optional<std::string>> Session::sources_now(
    std::span<const PhotoId> photos, std::uint8_t level,
    const std::function<void(std::size_t, const raster::Image<raster::Rgb>&)>& use) {
  std::vector<std::optional<std::string>> failed(photos.size());
  for (std::size_t start = 0; start < photos.size(); start += kSourcesAtOnce) {
    const std::size_t count = std::min(kSourcesAtOnce, photos.size() - start);
    std::vector<std::expected<media::SourceRef, std::string>> refs;
    refs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) refs.push_back(source_request(*this, photos[start + i], level));
    std::vector<std::expected<media::DecodedSource, std::string>> loaded(count, std::unexpected(std::string()));
    base::parallel_ranges(count, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (!refs[i]) continue;
        loaded[i] = media::load_source(*refs[i]);
        if (loaded[i]) use(start + i, *loaded[i]->image);
      }
    });
    // Kept in the order given, on this thread, as one source_now after
    // another would keep them.
    for (std::size_t i = 0; i < count; ++i) {
      if (!refs[i]) {
        failed[start + i] = std::move(refs[i].error());
      } else if (!loaded[i]) {
        failed[start + i] = std::move(loaded[i].error());
      } else {
        (void)keep_source(*this, photos[start + i], level, *refs[i], std::move(*loaded[i]));
      }
    }
  }
  return failed;
}

pipeline::SourceInfo Session::source_info(PhotoId id) const {
  pipeline::SourceInfo hint;
  if (const auto photo = catalog.photo(id)) {
    hint = media::source_info(*photo);
  } else {
    // An unknown photo: as a demo photo, but not raw.
    hint.as_shot = {6500.0, 0.0};
  }
  return media->source_facts(id, std::move(hint));
}

void Session::accept(const media::RenderResult& result) {
  if (!result.decoded) return;
  if (result.source_key) {
    const auto photo = catalog.photo(result.photo);
    // The file changed (or the photo went) while the job ran.
    if (!photo || render_jobs::identity_hash(*photo) != *result.source_key) return;
  }
  if (result.decoded->info) learn_as_shot_wb(result.photo, *result.decoded);
  media->insert_source(result.photo, result.level, *result.decoded);
}

void Session::learn_as_shot_wb(PhotoId id, const media::DecodedSource& decoded) {
  const auto photo = catalog.photo(id);
  if (!photo || !decoded.info) return;
  const pipeline::SourceInfo& info = *decoded.info;
  if (!info.is_raw || info.relative_wb) return;
  if (photo->kind != model::MediaKind::Raw || photo->preview_only || photo->relative_wb()) return;
  const double temp = info.as_shot.temperature;
  const double tint = info.as_shot.tint;
  if (!std::isfinite(temp) || !std::isfinite(tint)) return;
  if (photo->as_shot_wb && photo->as_shot_wb->first == temp && photo->as_shot_wb->second == tint) return;
  auto applied = apply_system(catalog::Op(catalog::ops::SetAsShotWb{id, std::pair{temp, tint}}));
  if (!applied)
    base::log_warn("osprane_engine::media",
                   base::format("photo {}: as-shot white balance not recorded: {}", id, applied.error().display()));
}

}  // namespace osprane::engine
