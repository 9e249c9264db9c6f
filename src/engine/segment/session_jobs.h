// The session's side of AI-mask jobs: building a job for the worker,
// waiting for it or queueing it, and applying outcomes that arrive later.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/model/photo.h"
#include "develop/settings.h"
#include "engine/segment/worker.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::segment {

// The key under which the worker may reuse a photo's encoding: the settings
// without masks, the photo id and the photo's identity text, folded FNV
// style with a 29-bit rotation per step. Masks play no part.
std::uint64_t encoding_key(const develop::settings::DevelopSettings& mask_free, std::uint64_t photo,
                           std::string_view identity);
// The source level a region of that size needs at 1008 pixels: 1008 over
// its larger side (at least 0.01; a side that is not a number is ignored),
// below 521 level 0, below 2561 level 1, else level 2.
std::uint8_t region_level(const Region& region);
// The photo's displayed aspect (width / height, sides at least 1).
double shown_aspect(const catalog::model::Photo& photo);

std::expected<worker::Job, std::string> segment_job(Session& session, std::uint64_t photo, worker::Kind kind,
                                                    Tag tag, worker::Reply reply,
                                                    std::optional<Region> region);
// Submits the job and waits for its outcome, at most 900 s by the
// segmenter's clock; "the AI model took too long; try again" after that.
std::expected<worker::Result, std::string> segment_wait(Session& session, std::uint64_t photo, worker::Kind kind,
                                                        std::optional<Region> region);
std::expected<void, std::string> segment_queue(Session& session, std::uint64_t photo, worker::Kind kind, Tag tag,
                                               std::optional<Region> region);
void apply_outcome(Session& session, worker::Outcome outcome, Polled& polled);

}  // namespace osprane::engine::segment
