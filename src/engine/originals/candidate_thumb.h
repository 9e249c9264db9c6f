// The thumbnail of a file an import scan found, before it is in the
// library: a render job over a provisional photo that never enters the
// catalog, keyed by the file's path, size and the thumbnail edge.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/files.h"
#include "engine/import/candidate.h"
#include "engine/media.h"
#include "preview/hash.h"

namespace osprane::engine::originals {

inline constexpr std::uint32_t CANDIDATE_MIN_EDGE = 64;
inline constexpr std::uint32_t CANDIDATE_MAX_EDGE = 512;

struct CandidateThumb {
  media::RenderJob job;
  // The file and the embedded-preview loader, for a raw whose thumbnail may
  // come from the preview inside it.
  std::optional<std::pair<std::string, std::shared_ptr<const files::PreviewLoader>>> embedded;
  // The complement of the candidate's index: never a library photo's id.
  catalog::model::PhotoId id = 0;
  preview::Hash128 key;
};

// The provisional photo of a candidate: its path, name, format, kind and
// size (each side at least 1).
catalog::model::Photo provisional_photo(const import::ImportCandidate& candidate, std::uint64_t index);

// Nothing for a candidate with an error. `probes` holds the scan's probe
// results by path; the white balance, lens data and preview-only reason of
// the candidate's entry are taken over.
std::optional<CandidateThumb> candidate_thumb_job(media::MediaCache& media,
                                                  const std::map<std::string, files::ProbeInfo>& probes,
                                                  const import::ImportCandidate& candidate, std::uint32_t edge,
                                                  std::uint64_t index);

}  // namespace osprane::engine::originals
