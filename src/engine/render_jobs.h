// What the session's render-job builders share with their callers: a
// photo's source identity (the string every cache key starts from and its
// keyed hash), the pixels a request needs from the source and the source
// level that serves them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/model/photo.h"
#include "develop/settings.h"
#include "preview/hash.h"

namespace osprane::engine::render_jobs {

inline constexpr std::string_view NO_SUCH_PHOTO = "no such photo";

// The content hash; else "demo:{scene}"; else "file:{path}:{size}".
std::string identity_string(const catalog::model::Photo& photo);
// identity_string(photo) == identity, without building the string.
bool identity_is(const catalog::model::Photo& photo, std::string_view identity);
// The keyed 128-bit hash of the identity string.
preview::Hash128 identity_hash(const catalog::model::Photo& photo);

// The long side, in source pixels, a width × height request needs: a framed
// request scaled up by the share of the photo the crop keeps; the requested
// box itself when the crop has no usable extent.
std::uint64_t needed_size(const catalog::model::Photo& photo, const develop::settings::DevelopSettings& settings,
                          std::uint64_t width, std::uint64_t height, bool framed);
// Thumbnail up to 520 pixels, preview up to 2560, full size beyond.
std::uint8_t level_for(std::uint64_t needed);

}  // namespace osprane::engine::render_jobs
