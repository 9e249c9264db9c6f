#include "engine/originals/candidate_thumb.h"

#include <algorithm>

namespace osprane::engine::originals {

namespace model = catalog::model;

model::Photo provisional_photo(const import::ImportCandidate& candidate, std::uint64_t index) {
  model::Photo photo = model::Photo::make(~index, model::Source::file(candidate.path), candidate.name,
                                          candidate.format, std::max<std::uint32_t>(candidate.width, 1),
                                          std::max<std::uint32_t>(candidate.height, 1), "");
  photo.kind = candidate.kind;
  photo.file_size = candidate.file_size;
  return photo;
}

std::optional<CandidateThumb> candidate_thumb_job(media::MediaCache& media,
                                                  const std::map<std::string, files::ProbeInfo>& probes,
                                                  const import::ImportCandidate& candidate, std::uint32_t edge,
                                                  std::uint64_t index) {
  if (candidate.error) return std::nullopt;
  model::Photo photo = provisional_photo(candidate, index);
  if (const auto probe = probes.find(candidate.path); probe != probes.end()) {
    photo.as_shot_wb = probe->second.as_shot_wb;
    photo.embedded_lens = probe->second.embedded_lens;
    photo.set_preview_only(probe->second.preview_only);
  }
  const std::uint32_t clamped = std::clamp(edge, CANDIDATE_MIN_EDGE, CANDIDATE_MAX_EDGE);
  preview::Hasher128 hasher;
  hasher.str(candidate.path).u64(candidate.file_size).u64(clamped);
  const preview::Hash128 key = hasher.finish();

  CandidateThumb out;
  out.id = photo.id;
  out.key = key;
  media::RenderJob& job = out.job;
  job.settings = std::make_shared<const model::DevelopSettings>(photo.import_defaults());
  job.origin = photo.source;
  job.source = media.origin_ref(photo.source, media::THUMB_EDGE);
  job.options.width = clamped;
  job.options.height = clamped;
  job.thumb_cache = media.preview_cache();
  job.thumb_key = key;
  job.generation = media.preview_cache()->generation();
  job.photo = photo.id;
  job.key = key.lo;
  job.level = media::LEVEL_THUMB;
  // The white balance and camera look a raw gets from its own record; any
  // other file renders as it is.
  job.info = media::source_info(photo);
  const bool raw = candidate.kind == model::MediaKind::Raw;
  if (raw && media.preview_loader()) out.embedded.emplace(candidate.path, media.preview_loader());
  return out;
}

}  // namespace osprane::engine::originals
