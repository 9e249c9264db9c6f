// The browse filter's text search: plain words and "key:value" field tests
// over one photo, and the merge outputs recognised by file name.
#pragma once

#include <optional>
#include <string_view>

#include "catalog/model/photo.h"

namespace osprane::catalog::query {

// "hdr", "panorama" or "hdrPanorama" for the file names HDR and panorama
// merges write ("IMG_1-HDR.dng", "a-pano 2.jpg"); nothing otherwise.
std::optional<std::string_view> merged_kind(std::string_view file_name);
// A face region of the photo carries the name, trimmed, case ignored.
bool has_person(const model::Photo& photo, std::string_view name);
// One lower-cased search token: a word found in the photo's texts, or a
// field test such as "stars:>3", "kw:travel", "f:2.8"; an unknown key fails.
bool token_matches(const model::Photo& photo, std::string_view token);
// Every white-space-separated token of the text, lower-cased, matches.
bool text_matches(const model::Photo& photo, std::string_view text);

}  // namespace osprane::catalog::query
