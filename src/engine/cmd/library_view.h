// Pieces of the view commands other commands use: the partial-filter
// merge, the test whether a folder spans other disks, and the shuffle
// seed's derivation.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "catalog/model/ids.h"
#include "catalog/query.h"
#include "engine/error.h"
#include "json/value.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::cmd {

// `partial` merged into the filter's JSON form key by key (objects merged
// deeply, anything else replacing), read back, its rule set upgraded. The
// reader's message, as the invalid parameters of `id`, when it refuses.
std::expected<catalog::query::Filter, EngineError> merge_filter(const catalog::query::Filter& current,
                                                                const json::Value& partial, std::string_view id);

// Whether the folder, given the library photos inside it, holds photos of
// a disk other than the start-up disk whose root it does not lie within.
bool covers_other_disks(const Session& session, std::string_view folder, std::span<const catalog::model::PhotoId> photos);

// The SplitMix64 finaliser.
std::uint64_t splitmix_mix(std::uint64_t z);
// A new shuffle seed from the current one and the clock's text, within
// 0..2^53-1.
std::uint64_t next_shuffle_seed(std::uint64_t current, std::string_view now);

}  // namespace osprane::engine::cmd
