// Applying what a packet says to a photo record, and the reverse question:
// which photos' sidecars a catalog change can alter.
#pragma once

#include <string_view>
#include <vector>

#include "catalog/model/photo.h"
#include "catalog/op.h"
#include "engine/sidecar/read.h"

namespace osprane::engine::sidecar {

// Width-to-height ratio camera-raw masks are placed for while a photo's
// proportions are unknown.
inline constexpr double kAssumedAspect = 1.5;

// Lays the data over the photo field by field; fields the data lacks stay.
// A capture time is only filled in, never replaced. Returns true when the
// develop settings were replaced (then `edited` is `stamp`).
bool merge_into(catalog::model::Photo& photo, const SidecarData& data, std::string_view stamp);

// Appends, without repeats, the photos whose sidecar contents the record
// can change (rating, flag, label, develop settings, metadata).
void op_photos(const catalog::Op& op, std::vector<catalog::model::PhotoId>& list);

}  // namespace osprane::engine::sidecar
